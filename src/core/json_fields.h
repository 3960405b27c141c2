#pragma once

#include "core/json_view.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace kelvora {

// Key order matters in the files the app writes, so every document is an
// ordered_json.
using Json = nlohmann::ordered_json;

Json parseJson(const QByteArray& utf8);       // throws FormatError
QByteArray dumpJson(const Json& value);       // compact: no spaces, no indentation

inline Json jsonText(const QString& text) { return text.toStdString(); }
QString fromJsonText(const Json& value);   // a JSON string's text, a leading U+FEFF kept

// Any JSON value as text: a string as it is, null as empty, anything else in
// its compact JSON form (an id given as a number, a content given as an object).
QString jsonValueText(const Json& value);

// Readers for one field of a JSON object. Each throws FormatError naming the
// key when the rule is broken; `obj` itself must be an object. Every reader
// exists for the ordered_json DOM and for the fast JsonView, with the same
// rules, so a record's fromJson is written once as a template over both.
const Json& requireObject(const Json& value, const char* what);

QString requireText(const Json& obj, const char* key);              // present, a string
QString optionalText(const Json& obj, const char* key);             // missing or null: ""
qint64 requireInteger(const Json& obj, const char* key);            // a JSON integer, never 4.0
qint64 optionalInteger(const Json& obj, const char* key, qint64 fallback);
bool optionalBool(const Json& obj, const char* key, bool fallback); // missing or null: fallback
bool isExactlyTrue(const Json& obj, const char* key);               // only the value true
std::optional<double> numberOrNull(const Json& obj, const char* key);
const Json& requireArray(const Json& obj, const char* key);
const Json& requireObjectField(const Json& obj, const char* key);
bool isMissingOrNull(const Json& obj, const char* key);
// The key's text when `obj` is an object and the value a string; else "",
// never a failure (for answers whose other shapes simply mean "none").
QString stringOrEmpty(const Json& obj, const char* key);

// Integers of a JSON array; every element must be a JSON integer.
QList<qint64> requireIntegerArray(const Json& obj, const char* key);

const JsonView& requireObject(const JsonView& value, const char* what);
QString requireText(const JsonView& obj, const char* key);
QString optionalText(const JsonView& obj, const char* key);
qint64 requireInteger(const JsonView& obj, const char* key);
qint64 optionalInteger(const JsonView& obj, const char* key, qint64 fallback);
bool optionalBool(const JsonView& obj, const char* key, bool fallback);
bool isExactlyTrue(const JsonView& obj, const char* key);
std::optional<double> numberOrNull(const JsonView& obj, const char* key);
JsonView requireArray(const JsonView& obj, const char* key);
JsonView requireObjectField(const JsonView& obj, const char* key);
bool isMissingOrNull(const JsonView& obj, const char* key);
QList<qint64> requireIntegerArray(const JsonView& obj, const char* key);

} // namespace kelvora
