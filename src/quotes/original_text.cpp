/*
 * Reads a book's original text on a worker and proves it against a stored SHA-256 before decoding
 * it. It also locates a quote in a text for display. excerptFor tries an exact match first, then a
 * match between normalized forms whose positions map back to the text, and returns a window of the
 * text with the passage marked.
 */
#include "quotes/original_text.h"

#include "core/digests.h"
#include "core/errors.h"
#include "core/text_rules.h"
#include "core/worker.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace kelvora {
namespace {

QString readChecked(QString path, QString fingerprint)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    }
    // A text that may be shown is read once and hashed from memory; a larger
    // one is only hashed (streamed), so that a replaced file is still told
    // apart from one that is merely too large.
    const QByteArray bytes = file.size() > largestOriginalText ? QByteArray() : file.read(largestOriginalText + 1);
    const bool tooLarge = file.size() > largestOriginalText || bytes.size() > largestOriginalText;
    const QString digest = tooLarge ? sha256HexOfFile(path) : sha256Hex(bytes);
    if (!fingerprint.isEmpty() && digest != fingerprint) throw UserError(textDiffersText);
    if (tooLarge) throw UserError(textTooLargeText);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw FormatError(QStringLiteral("%1 is not UTF-8 text").arg(path));
    return text;
}

} // namespace

QCoro::Task<QString> readOriginalText(QString path, QString fingerprint)
{
    co_return co_await onWorker(nullptr, &readChecked, std::move(path), std::move(fingerprint));
}

TextExcerpt excerptFor(const QString& text, const QString& quote)
{
    TextExcerpt e;
    // An empty quote is never searched, since it would match at position 0.
    const qsizetype at = quote.isEmpty() ? -1 : text.indexOf(quote);
    e.verbatim = at >= 0;
    qsizetype markFrom = -1;
    qsizetype markTo = -1;
    if (e.verbatim) {
        e.matched = true;
        markFrom = at;
        markTo = at + quote.size();
    } else {
        const QString wanted = normalize(quote);
        QList<qsizetype> positions;
        const QString comparable = normalize(text, positions);
        const qsizetype found = wanted.isEmpty() ? -1 : comparable.indexOf(wanted);
        e.matched = found >= 0;
        if (e.matched) {
            markFrom = positions[found];
            // positions maps each normalized character to its index in the text, so the mark ends
            // one past the source of the last matched character.
            markTo = positions[found + wanted.size() - 1] + 1;
        }
    }
    // A normalized match always starts the excerpt at 0, so a passage beyond 15000 code units
    // falls outside it and markStart stays -1. A verbatim match at 1000 gives start 700 and end
    // 15700, capped at the text's size.
    e.start = e.verbatim ? std::clamp(at - TextExcerpt::before, qsizetype(0), text.size()) : 0;
    e.end = std::clamp(e.start + TextExcerpt::length, qsizetype(0), text.size());
    if (markFrom >= e.start && markFrom < e.end) {
        e.markStart = markFrom - e.start;
        e.markLength = std::min(markTo, e.end) - markFrom;
    }
    return e;
}

} // namespace kelvora
