/*
 * Reads a CostEvent from parsed JSON and turns its status into display text. One template serves
 * both the owning Json tree and the read-only JsonView, so each field rule is written once.
 * Required fields go through the require helpers, and optional ones read as empty text or none.
 */
#include "costs/cost_event.h"

#include "core/errors.h"
#include "core/json_fields.h"

namespace kelvora {
namespace {

template <typename Node>
std::optional<qint64> integerOrNull(const Node& obj, const char* key)
{
    // A missing key and an explicit null both read as none. Any other value is left to
    // requireInteger.
    if (isMissingOrNull(obj, key)) return std::nullopt;
    return requireInteger(obj, key);
}

template <typename Node>
CostEvent readCostEvent(const Node& value)
{
    const auto& obj = requireObject(value, "event");
    CostEvent event;
    event.id = requireText(obj, "id");
    event.operation = requireText(obj, "operation");
    event.label = requireText(obj, "label");
    event.kind = requireText(obj, "kind");
    event.model = optionalText(obj, "model");
    event.baseUrl = optionalText(obj, "baseUrl");
    event.at = Timestamp::parseIso(requireText(obj, "at"));
    // A record with no status reads as "unknown" rather than the struct's "pending" default, so it
    // is never taken as still open.
    event.status = isMissingOrNull(obj, "status") ? QStringLiteral("unknown") : requireText(obj, "status");
    event.requestId = optionalText(obj, "requestId");
    event.input = integerOrNull(obj, "input");
    event.output = integerOrNull(obj, "output");
    event.cached = integerOrNull(obj, "cached");
    event.amount = numberOrNull(obj, "amount");
    event.priceVersion = optionalText(obj, "priceVersion");
    return event;
}

} // namespace

QString CostEvent::statusText() const
{
    if (status == QLatin1String("pending")) return QStringLiteral("请求中");
    if (status == QLatin1String("returned")) return QStringLiteral("已返回");
    if (status == QLatin1String("unknown")) return QStringLiteral("结果待核对");
    if (status == QLatin1String("failed")) return QStringLiteral("失败 · 费用待核对");
    if (status == QLatin1String("cancelled")) return QStringLiteral("已停止 · 已发生用量仍保留");
    // A status outside the five known ones is shown as its raw text.
    return status;
}

QByteArray CostEvent::toJsonBytes() const
{
    QByteArray out;
    JsonStreamWriter writer(out);
    // write() streams the fields straight into out without building a Json tree.
    write(writer);
    return out;
}

CostEvent CostEvent::fromJson(const Json& value) { return readCostEvent(value); }

CostEvent CostEvent::fromJson(const JsonView& value) { return readCostEvent(value); }

} // namespace kelvora
