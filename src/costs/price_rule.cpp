#include "costs/price_rule.h"

#include "core/endpoints.h"

#include <QUrl>

namespace kelvora {

std::optional<double> qwenPlusPrice(std::optional<qint64> input, std::optional<qint64> output)
{
    if (!input || !output || *input < 0 || *output < 0 || *input > 1'000'000) return std::nullopt;
    const bool lowTier = *input <= 256'000;
    // Exact in integers up to the division.
    const qint64 microYuan = lowTier ? *input * 2 + *output * 12 : *input * 8 + *output * 48;
    return static_cast<double>(microYuan) / 1'000'000.0;
}

bool pricedEndpoint(const QString& baseUrl, const QString& model)
{
    if (model != pricedModel) return false;
    const QUrl url(baseUrl, QUrl::StrictMode);
    const QString suffix = Endpoints::current().priceRegionSuffix.toLower();
    return url.isValid() && !url.host().isEmpty() && !suffix.isEmpty() && url.host().endsWith(suffix);
}

QString money(std::optional<double> amount)
{
    if (!amount) return QStringLiteral("待核实");
    const double value = *amount;
    if (value > 0 && value < 0.000001) return QStringLiteral("< ¥0.000001");
    if (value >= 0.000001 && value < 0.01) return QStringLiteral("¥") + QString::number(value, 'f', 6);
    return QStringLiteral("¥") + QString::number(value, 'f', 4);
}

QString shortMoney(double amount)
{
    if (amount > 0 && amount < 0.01) return QStringLiteral("不足 ¥0.01");
    return QStringLiteral("¥") + QString::number(amount, 'f', 2);
}

} // namespace kelvora
