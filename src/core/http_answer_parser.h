#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace kelvora {

// Reads one HTTP/1.1 answer as its bytes arrive, in time linear in its size:
// the head is searched only where new bytes could end it, and chunked coding
// is decoded as it comes. An answer must say where its body ends (a length or
// chunked coding): on a connection that simply closes, a body cut short by a
// reset cannot be told from a whole one, so such answers are refused. Heads
// and bodies past the caps are refused before they are held. Every refusal is
// a NetworkError.
class HttpAnswerParser {
public:
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 32 * 1024 * 1024;

    // Takes the next bytes; true once the answer is complete (later bytes are ignored).
    bool feed(QByteArrayView data);
    // The connection has ended: true when the answer was complete, else throws.
    bool finish() const;

    bool complete() const { return m_state == State::Done; }
    int status() const { return m_status; }
    QByteArray takeBody() { return std::move(m_body); }

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

    qsizetype takeHead(QByteArrayView data);
    void parseHead();
    qsizetype takeBody(QByteArrayView data);
    qsizetype takeChunked(QByteArrayView data);
    qsizetype takeLine(QByteArrayView data, qsizetype maxLine, bool& ended);
    void appendBody(QByteArrayView piece);

    State m_state = State::Head;
    QByteArray m_head;
    QByteArray m_line;
    QByteArray m_body;
    int m_status = 0;
    qint64 m_remaining = 0;   // body bytes still to come (length), or of the current chunk
};

} // namespace kelvora
