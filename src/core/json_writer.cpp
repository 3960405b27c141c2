/*
 * Implements two writers that take the same call sequence. JsonStreamWriter appends compact JSON
 * bytes and places commas itself from m_first and m_afterKey. JsonDomWriter builds a Json value,
 * keeping the open containers on a stack. Calls nest as begin, then keys and values, then end.
 */
#include "core/json_writer.h"

#include <charconv>

namespace kelvora {

// m_first is true right after an open bracket, and a value that follows a key takes no comma. In
// {"a":1,"b":2}, key a finds m_first true, while key b finds it false and writes a comma.
void JsonStreamWriter::separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first) m_out.append(',');
    m_first = false;
}

void JsonStreamWriter::key(const char* name)
{
    separate();
    m_out.append('"').append(name).append("\":");
    m_afterKey = true;
}

void JsonStreamWriter::value(const QString& text)
{
    separate();
    appendString(text);
    m_first = false;
}

void JsonStreamWriter::value(qint64 number)
{
    separate();
    m_out.append(QByteArray::number(number));
    m_first = false;
}

void JsonStreamWriter::value(bool flag)
{
    separate();
    m_out.append(flag ? "true" : "false");
    m_first = false;
}

// to_chars gives the shortest text that reads back as the same double, so 2.0 prints as "2" before
// ".0" is added.
void JsonStreamWriter::value(double number)
{
    separate();
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    QByteArrayView text(buffer, ec == std::errc() ? end - buffer : 0);
    m_out.append(text);
    // Like the DOM's dump: a float keeps a visible fraction (2.0, not 2).
    if (!text.contains('.') && !text.contains('e')) m_out.append(".0");
    m_first = false;
}

void JsonStreamWriter::valueNull()
{
    separate();
    m_out.append("null");
    m_first = false;
}

void JsonStreamWriter::appendString(const QString& text)
{
    m_out.append('"');
    const char16_t* begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = begin + text.size();
    const char16_t* run = begin;
    // Runs without characters to escape are converted to UTF-8 in one go.
    for (const char16_t* p = begin; p != end; ++p) {
        const char16_t c = *p;
        // Only characters below 0x20, quote and backslash are escaped; surrogates stay in the run,
        // so a pair reaches the encoder together.
        if (c >= 0x20 && c != u'"' && c != u'\\') continue;
        appendUtf8(QStringView(run, p));
        switch (c) {
        case u'"': m_out.append("\\\""); break;
        case u'\\': m_out.append("\\\\"); break;
        case u'\b': m_out.append("\\b"); break;
        case u'\f': m_out.append("\\f"); break;
        case u'\n': m_out.append("\\n"); break;
        case u'\r': m_out.append("\\r"); break;
        case u'\t': m_out.append("\\t"); break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
            m_out.append(escaped, sizeof escaped);
        }
        }
        run = p + 1;
    }
    appendUtf8(QStringView(run, end));
    m_out.append('"');
}

void JsonStreamWriter::appendUtf8(QStringView run)
{
    if (run.isEmpty()) return;
    // Encode straight into the output instead of through a temporary array.
    const qsizetype start = m_out.size();
    // Grows the array to the encoder's worst case, encodes in place, then cuts it back to the
    // bytes actually written.
    m_out.resize(start + m_utf8.requiredSpace(run.size()));
    char* end = m_utf8.appendToBuffer(m_out.data() + start, run);
    m_out.truncate(end - m_out.constData());
}

void JsonDomWriter::put(Json value)
{
    // With no container open, the value becomes the document.
    if (m_stack.empty()) {
        m_root = std::move(value);
    } else if (m_stack.back().is_object()) {
        m_stack.back()[m_key] = std::move(value);
    } else {
        m_stack.back().push_back(std::move(value));
    }
}

void JsonDomWriter::open(Json container)
{
    // Saves the key that names this container in its parent, because keys written inside it
    // overwrite m_key; close() restores it.
    m_keys.push_back(m_key);
    m_stack.push_back(std::move(container));
}

void JsonDomWriter::close()
{
    Json done = std::move(m_stack.back());
    m_stack.pop_back();
    m_key = std::move(m_keys.back());
    m_keys.pop_back();
    put(std::move(done));
}

} // namespace kelvora
