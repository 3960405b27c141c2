/*
 * Reads typed fields out of parsed JSON under one set of rules for two representations, the
 * ordered_json DOM and JsonView. DomNode wraps a Json pointer with the same member names the
 * templates call on JsonView, so each rule is written once as a template and instantiated for
 * both. The public functions are one-line wrappers around these templates. Every failure throws
 * FormatError through badField, naming the key and the broken rule. parseJson first bounds the
 * nesting depth with a scan of the raw bytes, then hands the text to nlohmann's parser and turns
 * its exceptions into FormatError.
 */
#include "core/json_fields.h"

#include "core/errors.h"
#include "core/text_rules.h"

#include <cmath>
#include <limits>

namespace kelvora {
namespace {

[[noreturn]] void badField(const char* key, const char* rule)
{
    // Key then rule: key "id" with rule "应为整数" gives "字段 id 应为整数。".
    throw FormatError(QStringLiteral("字段 %1 %2。").arg(QString::fromUtf8(key), QString::fromUtf8(rule)));
}

// The DOM seen through the same small interface as JsonView.
struct DomNode {
    // Not owning: a node points into its document and must not outlive it.
    const Json* json;

    bool isNull() const { return json->is_null(); }
    bool isBool() const { return json->is_boolean(); }
    bool isInteger() const { return json->is_number_integer(); }
    bool isNumber() const { return json->is_number(); }
    bool isString() const { return json->is_string(); }
    bool isArray() const { return json->is_array(); }
    bool isObject() const { return json->is_object(); }
    bool boolean() const { return json->get<bool>(); }
    QString text() const { return fromJsonText(*json); }
    double number() const { return json->get<double>(); }
    std::optional<qint64> integer() const
    {
        // An unsigned value above qint64's maximum, such as 2^63, gives nullopt, so integerValue
        // reports it as out of range instead of letting it wrap to a negative number.
        if (json->is_number_unsigned()) {
            const auto u = json->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
            return static_cast<qint64>(u);
        }
        return json->get<std::int64_t>();
    }
    // Absence gives nullopt, while a present null gives a node whose isNull is true, so readers
    // can tell the two apart. The returned node points into the parent's storage.
    std::optional<DomNode> field(const char* key) const
    {
        const auto it = json->find(key);
        if (it == json->end()) return std::nullopt;
        return DomNode{&*it};
    }
};

template <typename Node>
qint64 integerValue(const Node& value, const char* key)
{
    // A float such as 4.0 fails here even though its value is whole, because the test follows the
    // parsed number type, not the value.
    if (!value.isInteger()) badField(key, "应为整数");
    const std::optional<qint64> v = value.integer();
    if (!v) badField(key, "超出范围");
    return *v;
}

template <typename Node>
bool missingOrNull(const Node& obj, const char* key)
{
    const auto v = obj.field(key);
    return !v || v->isNull();
}

template <typename Node>
QString requiredText(const Node& obj, const char* key)
{
    const auto v = obj.field(key);
    // Missing and null both fail here, unlike optionalTextOf.
    if (!v || !v->isString()) badField(key, "应为文本");
    return v->text();
}

template <typename Node>
QString optionalTextOf(const Node& obj, const char* key)
{
    const auto v = obj.field(key);
    if (!v || v->isNull()) return {};
    if (!v->isString()) badField(key, "应为文本");
    return v->text();
}

template <typename Node>
qint64 requiredInteger(const Node& obj, const char* key)
{
    const auto v = obj.field(key);
    // Missing gives "缺失", while a present null reaches integerValue and fails as "应为整数", so the
    // two cases give different messages.
    if (!v) badField(key, "缺失");
    return integerValue(*v, key);
}

template <typename Node>
qint64 optionalIntegerOf(const Node& obj, const char* key, qint64 fallback)
{
    const auto v = obj.field(key);
    // Only missing or null takes the fallback; a value of the wrong type still throws.
    if (!v || v->isNull()) return fallback;
    return integerValue(*v, key);
}

template <typename Node>
bool optionalBoolOf(const Node& obj, const char* key, bool fallback)
{
    const auto v = obj.field(key);
    if (!v || v->isNull()) return fallback;
    if (!v->isBool()) badField(key, "应为布尔值");
    return v->boolean();
}

template <typename Node>
bool exactlyTrue(const Node& obj, const char* key)
{
    const auto v = obj.field(key);
    // Any other value, such as the string "true" or the number 1, counts as false without
    // throwing.
    return v && v->isBool() && v->boolean();
}

template <typename Node>
std::optional<double> numberOrNullOf(const Node& obj, const char* key)
{
    const auto v = obj.field(key);
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isNumber()) badField(key, "应为数字");
    const double value = v->number();
    // NaN and infinities are refused as out of range even after the type check passes.
    if (!std::isfinite(value)) badField(key, "超出范围");
    return value;
}

template <typename Node>
Node arrayField(const Node& obj, const char* key)
{
    const auto v = obj.field(key);
    // Returned by value; a DomNode still points into obj, so the reference that requireArray hands
    // out is valid as long as obj.
    if (!v || !v->isArray()) badField(key, "应为数组");
    return *v;
}

template <typename Node>
Node objectField(const Node& obj, const char* key)
{
    const auto v = obj.field(key);
    if (!v || !v->isObject()) badField(key, "应为对象");
    return *v;
}

} // namespace

namespace {

// Refuses nesting deeper than maxJsonDepth before the DOM is built: strings
// are stepped over, so brackets inside text do not count.
void checkNesting(const QByteArray& utf8)
{
    int depth = 0;
    bool inString = false;
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    for (; p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\') {
                // A backslash skips the next byte, so an escaped quote does not end the string; a
                // backslash as the last byte ends the scan.
                if (++p == end) break;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Both bracket kinds count together: with maxJsonDepth of N, the (N+1)-th bracket
            // still open throws before any DOM is built.
            if (++depth > maxJsonDepth) throw FormatError(QStringLiteral("JSON 无法解析：嵌套过深。"));
        } else if (c == ']' || c == '}') {
            // Bracket kinds are not matched here; whether '[' closes with ']' is left to the
            // parser.
            --depth;
        }
    }
}

} // namespace

Json parseJson(const QByteArray& utf8)
{
    // Runs first, so the DOM is never built for input past the depth limit.
    checkNesting(utf8);
    try {
        return Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    } catch (const Json::exception& e) {
        // The parser's own message follows the Chinese prefix.
        throw FormatError(QStringLiteral("JSON 无法解析：%1").arg(QString::fromUtf8(e.what())));
    }
}

QString fromJsonText(const Json& value)
{
    // get_ref requires a string node; every caller in this file checks for a string first.
    const std::string& text = value.get_ref<const std::string&>();
    return textFromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray dumpJson(const Json& value)
{
    // The strict handler makes invalid UTF-8 in a string throw instead of being replaced; an
    // indent of -1 gives the compact form.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString jsonValueText(const Json& value)
{
    if (value.is_string()) return fromJsonText(value);
    if (value.is_null()) return {};
    // Any other value goes out in its compact form: the number 42 gives "42", and an object gives
    // text such as {"a":1}.
    return QString::fromUtf8(dumpJson(value));
}

const Json& requireObject(const Json& value, const char* what)
{
    if (!value.is_object()) badField(what, "应为对象");
    return value;
}

bool isMissingOrNull(const Json& obj, const char* key) { return missingOrNull(DomNode{&obj}, key); }
QString stringOrEmpty(const Json& obj, const char* key)
{
    // Tolerates any shape: a non-object, a missing key or a non-string value each give an empty
    // string.
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    return (it != obj.end() && it->is_string()) ? fromJsonText(*it) : QString();
}
QString requireText(const Json& obj, const char* key) { return requiredText(DomNode{&obj}, key); }
QString optionalText(const Json& obj, const char* key) { return optionalTextOf(DomNode{&obj}, key); }
qint64 requireInteger(const Json& obj, const char* key) { return requiredInteger(DomNode{&obj}, key); }
qint64 optionalInteger(const Json& obj, const char* key, qint64 fallback)
{
    return optionalIntegerOf(DomNode{&obj}, key, fallback);
}
bool optionalBool(const Json& obj, const char* key, bool fallback) { return optionalBoolOf(DomNode{&obj}, key, fallback); }
bool isExactlyTrue(const Json& obj, const char* key) { return exactlyTrue(DomNode{&obj}, key); }
std::optional<double> numberOrNull(const Json& obj, const char* key) { return numberOrNullOf(DomNode{&obj}, key); }
// Dereferences the node's pointer into obj, so the returned reference is valid as long as obj.
const Json& requireArray(const Json& obj, const char* key) { return *arrayField(DomNode{&obj}, key).json; }
const Json& requireObjectField(const Json& obj, const char* key) { return *objectField(DomNode{&obj}, key).json; }

QList<qint64> requireIntegerArray(const Json& obj, const char* key)
{
    QList<qint64> out;
    // Each element is checked under the array's own key, so a bad element's message names the
    // array, not an index.
    for (const Json& element : requireArray(obj, key)) out.append(integerValue(DomNode{&element}, key));
    return out;
}

const JsonView& requireObject(const JsonView& value, const char* what)
{
    if (!value.isObject()) badField(what, "应为对象");
    return value;
}

bool isMissingOrNull(const JsonView& obj, const char* key) { return missingOrNull(obj, key); }
QString requireText(const JsonView& obj, const char* key) { return requiredText(obj, key); }
QString optionalText(const JsonView& obj, const char* key) { return optionalTextOf(obj, key); }
qint64 requireInteger(const JsonView& obj, const char* key) { return requiredInteger(obj, key); }
qint64 optionalInteger(const JsonView& obj, const char* key, qint64 fallback)
{
    return optionalIntegerOf(obj, key, fallback);
}
bool optionalBool(const JsonView& obj, const char* key, bool fallback) { return optionalBoolOf(obj, key, fallback); }
bool isExactlyTrue(const JsonView& obj, const char* key) { return exactlyTrue(obj, key); }
std::optional<double> numberOrNull(const JsonView& obj, const char* key) { return numberOrNullOf(obj, key); }
JsonView requireArray(const JsonView& obj, const char* key) { return arrayField(obj, key); }
JsonView requireObjectField(const JsonView& obj, const char* key) { return objectField(obj, key); }

QList<qint64> requireIntegerArray(const JsonView& obj, const char* key)
{
    QList<qint64> out;
    const JsonView array = requireArray(obj, key);
    // The array's size is known up front, so the list is sized once before the elements are read.
    out.reserve(static_cast<qsizetype>(array.size()));
    for (const JsonView element : array) out.append(integerValue(element, key));
    return out;
}

} // namespace kelvora
