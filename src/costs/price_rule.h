#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kelvora {

// The date the built-in prices were last checked; stored on every record.
inline const QString priceVersion = QStringLiteral("2026-10-17");
inline const QString pricedModel = QStringLiteral("qwen3.6-plus");

// qwen3.6-plus in the Beijing region, in yuan. The tier is chosen by the
// request's input tokens (256,000 exactly is the lower tier) and applies to
// input and output alike. None for missing or negative counts and for inputs
// above 1,000,000 tokens.
std::optional<double> qwenPlusPrice(std::optional<qint64> input, std::optional<qint64> output);

// Whether a record sent to `baseUrl` for `model` is priced by the table: the
// model must be qwen3.6-plus and the host must end with the priced region's
// suffix (a build setting).
bool pricedEndpoint(const QString& baseUrl, const QString& model);

// The precise money text: "待核实", "< ¥0.000001", ¥ with 6 or 4 decimals.
QString money(std::optional<double> amount);

// The short money text of totals and rows: "不足 ¥0.01" or ¥ with 2 decimals.
QString displayMoney(double amount);

} // namespace kelvora
