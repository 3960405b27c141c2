#include "core/json_fields.h"

#include "core/errors.h"

#include <limits>

namespace kelvora {
namespace {

[[noreturn]] void badField(const char* key, const char* rule)
{
    throw FormatError(QStringLiteral("字段 %1 %2。").arg(QString::fromUtf8(key), QString::fromUtf8(rule)));
}

const Json* find(const Json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

qint64 integerValue(const Json& value, const char* key)
{
    if (!value.is_number_integer()) badField(key, "应为整数");
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) badField(key, "超出范围");
        return static_cast<qint64>(u);
    }
    return value.get<std::int64_t>();
}

} // namespace

Json parseJson(const QByteArray& utf8)
{
    try {
        return Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    } catch (const Json::exception& e) {
        throw FormatError(QStringLiteral("JSON 无法解析：%1").arg(QString::fromUtf8(e.what())));
    }
}

QByteArray dumpJson(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

const Json& requireObject(const Json& value, const char* what)
{
    if (!value.is_object()) badField(what, "应为对象");
    return value;
}

bool isMissingOrNull(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    return v == nullptr || v->is_null();
}

QString requireText(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (v == nullptr || !v->is_string()) badField(key, "应为文本");
    return fromJsonText(*v);
}

QString optionalText(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) badField(key, "应为文本");
    return fromJsonText(*v);
}

qint64 requireInteger(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (v == nullptr) badField(key, "缺失");
    return integerValue(*v, key);
}

qint64 optionalInteger(const Json& obj, const char* key, qint64 fallback)
{
    const Json* v = find(obj, key);
    if (v == nullptr || v->is_null()) return fallback;
    return integerValue(*v, key);
}

bool optionalBool(const Json& obj, const char* key, bool fallback)
{
    const Json* v = find(obj, key);
    if (v == nullptr || v->is_null()) return fallback;
    if (!v->is_boolean()) badField(key, "应为布尔值");
    return v->get<bool>();
}

bool isExactlyTrue(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::optional<double> numberOrNull(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_number()) badField(key, "应为数字");
    return v->get<double>();
}

const Json& requireArray(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (v == nullptr || !v->is_array()) badField(key, "应为数组");
    return *v;
}

const Json& requireObjectField(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (v == nullptr || !v->is_object()) badField(key, "应为对象");
    return *v;
}

QList<qint64> requireIntegerArray(const Json& obj, const char* key)
{
    QList<qint64> out;
    for (const Json& element : requireArray(obj, key)) out.append(integerValue(element, key));
    return out;
}

} // namespace kelvora
