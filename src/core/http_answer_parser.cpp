/*
 * Runs a state machine from feed(). Head bytes collect until the blank line, then parseHead picks
 * Body (by Content-Length), the chunk states (ChunkSize, ChunkData, ChunkEnd, Trailer) or Done.
 * Each take function returns how many input bytes it used, and feed hands the rest to whatever
 * state follows. Body bytes on both paths pass through appendBody, which enforces maxBodyBytes.
 * m_remaining first counts body or chunk bytes still due, then the trailer bytes seen, and every
 * malformed or oversized answer throws from refuse.
 */
#include "core/http_answer_parser.h"

#include "core/errors.h"

#include <QList>

#include <charconv>

namespace kelvora {
namespace {

// Caps one chunk-size or trailer line, its line ending included.
constexpr qsizetype maxChunkLine = 1024;

[[noreturn]] void refuse(const char* why) { throw NetworkError(QString::fromUtf8(why)); }

// Accepts only text that is digits throughout. Empty text, trailing characters, qint64 overflow
// and a minus sign all give nullopt: "12" gives 12, while "12 " and "-1" give nothing.
std::optional<qint64> decimal(QByteArrayView text)
{
    qint64 value = 0;
    const char* end = text.data() + text.size();
    if (text.isEmpty()) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (ec != std::errc() || ptr != end || value < 0) return std::nullopt;
    return value;
}

// The same in base 16. from_chars takes no "0x" prefix, so "1a" gives 26 while "0x1a" fails.
std::optional<qint64> hexadecimal(QByteArrayView text)
{
    qint64 value = 0;
    const char* end = text.data() + text.size();
    if (text.isEmpty()) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    if (ec != std::errc() || ptr != end || value < 0) return std::nullopt;
    return value;
}

} // namespace

bool HttpAnswerParser::feed(QByteArrayView data)
{
    // Stops at Done, so bytes after the answer stay unread.
    while (!data.isEmpty() && m_state != State::Done) {
        qsizetype used = 0;
        switch (m_state) {
        case State::Head: used = takeHead(data); break;
        case State::Body: used = takeBody(data); break;
        case State::Done: break;
        // Covers the four chunk states.
        default: used = takeChunked(data); break;
        }
        data = data.sliced(used);
    }
    return m_state == State::Done;
}

bool HttpAnswerParser::finish() const
{
    if (m_state == State::Done) return true;
    // refuse throws, so this function can only ever return true.
    refuse("连接在回答完成前中断。");
}

qsizetype HttpAnswerParser::takeHead(QByteArrayView data)
{
    // Only the last three bytes already held can start the blank line.
    const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - 3);
    const qsizetype room = maxHeadBytes - m_head.size();
    // Only what fits under maxHeadBytes is appended; if no blank line fits, the head is refused.
    const qsizetype taken = std::min(room, data.size());
    m_head.append(data.first(taken));
    const qsizetype end = m_head.indexOf("\r\n\r\n", searchFrom);
    if (end < 0) {
        if (m_head.size() >= maxHeadBytes) refuse("服务返回的回答头过长。");
        return taken;
    }
    // Bytes after the blank line were appended but belong to the body. If 100 bytes are taken and
    // the terminator starts at 66, 30 body bytes remain and 70 is returned, so feed passes those
    // 30 on.
    const qsizetype bodyBytesInHead = m_head.size() - (end + 4);
    m_head.truncate(end);
    parseHead();
    return taken - bodyBytesInHead;
}

void HttpAnswerParser::parseHead()
{
    // Splitting on '\n' leaves '\r' at each line's end; trimmed removes it.
    const QList<QByteArray> lines = m_head.split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    bool ok = false;
    m_status = statusLine.value(1).toInt(&ok);
    // Needs an "HTTP/1." version and a three-digit status.
    if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || m_status < 100 || m_status > 999) {
        refuse("服务返回的不是 HTTP 回答。");
    }
    std::optional<qint64> length;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed().toLower();
        if (name == "content-length") {
            const std::optional<qint64> given = decimal(value);
            // Repeated Content-Length fields must agree; differing values are refused.
            if (!given || (length && *length != *given)) refuse("服务返回的长度无效。");
            length = given;
        }
        // Chunked coding is checked before the length below, so it wins when both are given.
        if (name == "transfer-encoding" && value.contains("chunked")) chunked = true;
    }
    m_head.clear();
    // Frees the head's buffer now that the fields have been read.
    m_head.squeeze();
    if (chunked) {
        m_state = State::ChunkSize;
        return;
    }
    if (length) {
        if (*length > maxBodyBytes) refuse("服务返回的内容过大。");
        m_remaining = *length;
        m_body.reserve(static_cast<qsizetype>(*length));
        // A length of 0 ends the answer at once.
        m_state = m_remaining == 0 ? State::Done : State::Body;
        return;
    }
    // No body by definition.
    if (m_status == 204 || m_status == 304 || m_status < 200) {
        m_state = State::Done;
        return;
    }
    refuse("服务的回答没有注明长度，无法确认内容完整。");
}

qsizetype HttpAnswerParser::takeBody(QByteArrayView data)
{
    // Takes no more than the declared length; the bytes past it stay with feed, which stops at
    // Done.
    const qsizetype taken = static_cast<qsizetype>(std::min<qint64>(m_remaining, data.size()));
    appendBody(data.first(taken));
    m_remaining -= taken;
    if (m_remaining == 0) m_state = State::Done;
    return taken;
}

qsizetype HttpAnswerParser::takeLine(QByteArrayView data, qsizetype maxLine, bool& ended)
{
    const qsizetype newline = data.indexOf('\n');
    const qsizetype taken = newline < 0 ? data.size() : newline + 1;
    // The line so far plus this piece must fit within maxLine, the newline included.
    if (m_line.size() + taken > maxLine) refuse("服务返回的分块数据无效。");
    m_line.append(data.first(taken));
    ended = newline >= 0;
    return taken;
}

qsizetype HttpAnswerParser::takeChunked(QByteArrayView data)
{
    switch (m_state) {
    case State::ChunkSize: {
        bool ended = false;
        const qsizetype taken = takeLine(data, maxChunkLine, ended);
        if (!ended) return taken;
        // Chunk extensions after ';' are dropped, so "1a;x=y\r\n" gives 26.
        const QByteArray sizeText = m_line.split(';').value(0).trimmed();
        m_line.clear();
        const std::optional<qint64> size = hexadecimal(sizeText);
        if (!size) refuse("服务返回的分块数据无效。");
        // Compared against what is still allowed, in subtraction form so the sum cannot overflow.
        if (*size > maxBodyBytes - m_body.size()) refuse("服务返回的内容过大。");
        m_remaining = *size;
        m_state = *size == 0 ? State::Trailer : State::ChunkData;
        return taken;
    }
    case State::ChunkData: {
        const qsizetype taken = static_cast<qsizetype>(std::min<qint64>(m_remaining, data.size()));
        appendBody(data.first(taken));
        m_remaining -= taken;
        if (m_remaining == 0) m_state = State::ChunkEnd;
        return taken;
    }
    case State::ChunkEnd: {
        bool ended = false;
        // After chunk data only "\r\n" or "\n" may follow; a limit of 2 refuses anything longer.
        const qsizetype taken = takeLine(data, 2, ended);
        if (!ended) return taken;
        if (m_line.trimmed().size() != 0) refuse("服务返回的分块数据无效。");
        m_line.clear();
        m_state = State::ChunkSize;
        return taken;
    }
    case State::Trailer: {
        bool ended = false;
        const qsizetype taken = takeLine(data, maxChunkLine, ended);
        m_remaining += taken;   // trailer bytes so far, held to the head's cap
        if (m_remaining > maxHeadBytes) refuse("服务返回的回答头过长。");
        if (!ended) return taken;
        // Trailer fields are read past; a blank line ends the answer.
        if (m_line.trimmed().isEmpty()) m_state = State::Done;
        m_line.clear();
        return taken;
    }
    default: return data.size();
    }
}

void HttpAnswerParser::appendBody(QByteArrayView piece)
{
    // Checked before appending, so nothing past the cap is ever held.
    if (m_body.size() + piece.size() > maxBodyBytes) refuse("服务返回的内容过大。");
    m_body.append(piece);
}

} // namespace kelvora
