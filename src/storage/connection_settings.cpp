/*
 * Keeps connection settings as an ordered list of key and text pairs, searched linearly, so set
 * replaces a value in place and appends only new keys. persisted drops SERVICE_ keys before the
 * text is written, and fromJsonText accepts only an object of strings. parseEnv turns .env lines
 * into the same type, with later lines overwriting earlier ones.
 */
#include "storage/connection_settings.h"

#include "core/errors.h"
#include "core/text_rules.h"

#include <QRegularExpression>

namespace kelvora {

ConnectionSettings::ConnectionSettings(std::initializer_list<Entry> entries)
{
    // Duplicate keys in the list collapse into one entry that holds the last value.
    for (const Entry& e : entries) set(e.first, e.second);
}

QString ConnectionSettings::value(const QString& key) const
{
    for (const Entry& e : m_entries) {
        if (e.first == key) return e.second;
    }
    return {};
}

bool ConnectionSettings::contains(const QString& key) const
{
    for (const Entry& e : m_entries) {
        if (e.first == key) return true;
    }
    return false;
}

void ConnectionSettings::set(const QString& key, const QString& value)
{
    for (Entry& e : m_entries) {
        if (e.first == key) {
            e.second = value;
            return;
        }
    }
    m_entries.append({key, value});
}

void ConnectionSettings::remove(const QString& key)
{
    // removeIf takes out every entry with that key, though set keeps at most one.
    m_entries.removeIf([&key](const Entry& e) { return e.first == key; });
}

void ConnectionSettings::mergeFrom(const ConnectionSettings& other)
{
    // Keys already present take the other's values in place; keys new to this list are appended in
    // the other's order.
    for (const Entry& e : other.m_entries) set(e.first, e.second);
}

bool ConnectionSettings::managed() const { return value(serviceMode) == QLatin1String("managed"); }

ConnectionSettings ConnectionSettings::persisted() const
{
    ConnectionSettings out;
    for (const Entry& e : m_entries) {
        // Keeps the entry order; only keys with the case-sensitive SERVICE_ prefix are filtered
        // out.
        if (!e.first.startsWith(QLatin1String("SERVICE_"))) out.m_entries.append(e);
    }
    return out;
}

QString ConnectionSettings::toJsonText() const
{
    Json object = Json::object();
    for (const Entry& e : m_entries) object[e.first.toStdString()] = jsonText(e.second);
    return QString::fromUtf8(dumpJson(object));
}

ConnectionSettings ConnectionSettings::fromJsonText(const QString& text)
{
    const Json object = parseJson(text.toUtf8());
    if (!object.is_object()) throw FormatError(QStringLiteral("连接配置不是 JSON 对象。"));
    ConnectionSettings out;
    for (const auto& [key, value] : object.items()) {
        // Any value that is not a string, including a number or null, rejects the whole text.
        if (!value.is_string()) throw FormatError(QStringLiteral("连接配置的值应为文本。"));
        out.set(textFromUtf8(key.data(), static_cast<qsizetype>(key.size())), kelvora::fromJsonText(value));
    }
    return out;
}

ConnectionSettings parseEnv(const QString& text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QString body = text;
    // Only a leading byte-order mark is the file's; one further on belongs
    // to a key or a value.
    if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);

    ConnectionSettings out;
    for (const QString& raw : body.split(lineBreak)) {
        const QString line = raw.trimmed();
        // Lines starting with '#' after trimming are ignored, and so are lines with no '=', which
        // covers blank lines.
        if (line.startsWith(QLatin1Char('#')) || !line.contains(QLatin1Char('='))) continue;
        // Only the first '=' splits: 'KEY = a=b ' gives KEY with the value 'a=b', and '=x' sets an
        // empty key.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        out.set(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return out;
}

} // namespace kelvora
