#pragma once

#include "core/json_fields.h"

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

#include <optional>
#include <vector>

namespace kelvora {

// Two writers with one interface, so a record describes its JSON form once
// (a `write(Writer&)` template) and can be turned into a DOM (requests,
// tests) or streamed straight into compact UTF-8 bytes (large files, where
// building a DOM first would cost more than the disk write).
//
//   w.beginObject(); w.key("id"); w.value(id); … w.endObject();

// Appends compact JSON to a byte array.
class JsonStreamWriter {
public:
    explicit JsonStreamWriter(QByteArray& out) : m_out(out) {}

    void beginObject() { separate(); m_out.append('{'); m_first = true; }
    void endObject() { m_out.append('}'); m_first = false; }
    void beginArray() { separate(); m_out.append('['); m_first = true; }
    void endArray() { m_out.append(']'); m_first = false; }
    void key(const char* name);
    void value(const QString& text);
    void value(qint64 number);
    void value(bool flag);
    void value(int number) { value(static_cast<qint64>(number)); }
    void value(double number);   // finite; always written with a fraction or exponent
    void valueNull();
    template <typename T>
    void value(const std::optional<T>& maybe)
    {
        if (maybe) value(*maybe); else valueNull();
    }

private:
    void separate();
    void appendString(const QString& text);
    void appendUtf8(QStringView run);

    QByteArray& m_out;
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    bool m_first = true;
    bool m_afterKey = false;
};

// Builds an ordered_json value.
class JsonDomWriter {
public:
    void beginObject() { open(Json::object()); }
    void endObject() { close(); }
    void beginArray() { open(Json::array()); }
    void endArray() { close(); }
    void key(const char* name) { m_key = name; }
    void value(const QString& text) { put(jsonText(text)); }
    void value(qint64 number) { put(number); }
    void value(bool flag) { put(flag); }
    void value(int number) { put(static_cast<qint64>(number)); }
    void value(double number) { put(number); }
    void valueNull() { put(nullptr); }
    template <typename T>
    void value(const std::optional<T>& maybe)
    {
        if (maybe) value(*maybe); else valueNull();
    }

    Json take() { return std::move(m_root); }

private:
    void put(Json value);
    void open(Json container);
    void close();

    Json m_root;
    std::vector<Json> m_stack;
    std::vector<std::string> m_keys;
    std::string m_key;
};

// toJson() for any record with a write(Writer&) template.
template <typename Record>
Json toJsonDom(const Record& record)
{
    JsonDomWriter writer;
    record.write(writer);
    return writer.take();
}

} // namespace kelvora
