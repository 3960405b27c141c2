/*
 * Prices token counts with the built-in table and formats amounts, either as the precise text with
 * up to six decimals or as the short text with two.
 */
#include "costs/price_rule.h"

#include "core/endpoints.h"

#include <QUrl>

namespace kelvora {

std::optional<double> qwenPlusPrice(std::optional<qint64> input, std::optional<qint64> output)
{
    if (!input || !output || *input < 0 || *output < 0 || *input > 1'000'000) return std::nullopt;
    const bool lowTier = *input <= 256'000;
    // Exact in integers up to the division; a count so large that the sum
    // would overflow is not a usage anyone was billed for: unpriced.
    qint64 inputPart = 0;
    qint64 outputPart = 0;
    qint64 microYuan = 0;
    if (__builtin_mul_overflow(*input, lowTier ? 2 : 8, &inputPart)
        || __builtin_mul_overflow(*output, lowTier ? 12 : 48, &outputPart)
        || __builtin_add_overflow(inputPart, outputPart, &microYuan)) {
        return std::nullopt;
    }
    // The table's rates are whole micro-yuan per token. For example, 1,000 input and 500 output
    // tokens in the lower tier give 2,000 + 6,000 = 8,000, which is 0.008 yuan.
    return static_cast<double>(microYuan) / 1'000'000.0;
}

bool pricedEndpoint(const QString& baseUrl, const QString& model)
{
    if (model != pricedModel) return false;
    const QUrl url(baseUrl, QUrl::StrictMode);
    return url.isValid() && hostWithin(url.host(), Endpoints::current().priceRegionSuffix);
}

QString money(std::optional<double> amount)
{
    if (!amount) return QStringLiteral("待核实");
    const double value = *amount;
    if (value > 0 && value < 0.000001) return QStringLiteral("< ¥0.000001");
    // Below a cent, six decimals keep the figure visible, so 0.0042 reads ¥0.004200. Zero,
    // negative and larger amounts get four decimals.
    if (value >= 0.000001 && value < 0.01) return QStringLiteral("¥") + QString::number(value, 'f', 6);
    return QStringLiteral("¥") + QString::number(value, 'f', 4);
}

QString displayMoney(double amount)
{
    if (amount > 0 && amount < 0.01) return QStringLiteral("不足 ¥0.01");
    return QStringLiteral("¥") + QString::number(amount, 'f', 2);
}

} // namespace kelvora
