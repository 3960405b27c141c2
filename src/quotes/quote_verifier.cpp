/*
 * Checks a quote against the local copy of its book and reports a QuoteCheck holding a state, a
 * page, the path and the file stamp it was judged on. checkQuote reuses a kept outcome when
 * nothing can have changed. Otherwise a file that is not a PDF goes to checkText on a worker. For
 * a PDF, the library's page texts are asked for first, and their state becomes a missing,
 * differing or unreadable outcome, or else matchPdf applies the locator's rule on a worker.
 * textPageOf maps a found offset to a reader page as bookPages::split cuts the text.
 */
#include "quotes/quote_verifier.h"

#include "core/digests.h"
#include "core/file_names.h"
#include "core/text_rules.h"
#include "core/worker.h"
#include "booktext/book_pages.h"
#include "quotes/page_text_library.h"
#include "quotes/quote_locator.h"

#include <QFile>
#include <QStringDecoder>

namespace kelvora {
namespace {

// Below this many characters in comparison form, a quote not found verbatim is not searched for at
// all, and textPageOf returns 0.
constexpr qsizetype shortestCheckedQuote = 6;

QuoteCheck outcome(QuoteCheck::State state, int page, const QString& path, const FileStamp& stamp)
{
    return QuoteCheck{state, page, path, stamp};
}

// Turns the locator's PageMatch into an outcome: Verified or Partial keep the match's recognised
// flag, and anything else becomes NotFound.
QuoteCheck matchPdf(std::shared_ptr<const QList<ComparablePage>> pages, QList<int> pdfPages, QString quote, QString path,
                    FileStamp stamp)
{
    const PageMatch match = matchInBook(*pages, pdfPages, normalize(quote));
    if (match.verified || match.partial) {
        QuoteCheck found = outcome(match.verified ? QuoteCheck::State::Verified : QuoteCheck::State::Partial,
                                   match.page, path, stamp);
        found.recognised = match.recognised;
        return found;
    }
    // The page to open then is the candidate the rule names.
    return outcome(QuoteCheck::State::NotFound, match.page, path, stamp);
}

// The missing file is reported before any hashing. An empty contentHash skips the identity check.
// Any exception is classed by stamping the file again: gone gives FileMissing, otherwise
// Unreadable, with the fresh stamp.
QuoteCheck checkText(QString path, QString contentHash, QString quote)
{
    const FileStamp stamp = FileStamp::of(path);
    if (!stamp.exists) return outcome(QuoteCheck::State::FileMissing, 0, path, stamp);
    try {
        if (!contentHash.isEmpty() && sha256HexOfFile(path) != contentHash) {
            return outcome(QuoteCheck::State::FileDiffers, 0, path, stamp);
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return outcome(QuoteCheck::State::Unreadable, 0, path, stamp);
        // Decoded as the reader decodes it, so its pages are the reader's.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(file.readAll());
        // Invalid UTF-8 makes the file Unreadable instead of searching a text full of replacement
        // characters.
        if (utf8.hasError()) return outcome(QuoteCheck::State::Unreadable, 0, path, stamp);
        const int page = textPageOf(text, quote);
        return outcome(page > 0 ? QuoteCheck::State::Verified : QuoteCheck::State::NotFound, page, path, stamp);
    } catch (...) {
        const FileStamp now = FileStamp::of(path);
        return outcome(now.exists ? QuoteCheck::State::Unreadable : QuoteCheck::State::FileMissing, 0, path, now);
    }
}

} // namespace

// The empty-quote guard matters because QString::indexOf of an empty string returns 0, which would
// place any empty quote on page 1.
int textPageOf(const QString& text, const QString& quote)
{
    qsizetype at = quote.isEmpty() ? -1 : text.indexOf(quote);
    if (at < 0) {
        const QString wanted = normalize(quote);
        if (wanted.size() < shortestCheckedQuote) return 0;
        QList<qsizetype> positions;
        // positions maps each character of the normalised text to its offset in the raw text, so
        // positions[found] is the raw offset where the match starts.
        const qsizetype found = normalize(text, positions).indexOf(wanted);
        if (found < 0) return 0;
        at = positions[found];
    }
    // The reader's pages, as bookPages::split cuts them.
    qsizetype start = 0;
    int page = 1;
    // Example: pieces of 100, 80 and 120 characters with the quote at offset 150: 150 < 100 fails,
    // start becomes 100 and page 2, then 150 < 180 returns 2.
    for (const QString& piece : bookPages::split(text)) {
        if (at < start + piece.size()) return page;
        start += piece.size();
        ++page;
    }
    // An offset past all pieces gives the last page; with no pieces at all the result is 0.
    return page - 1;
}

QCoro::Task<QuoteCheck> checkQuote(std::shared_ptr<PageTextLibrary> library, AnswerBlock block, QString path,
                                   QuoteCheck kept)
{
    const QString contentHash = block.source.book.contentHash();
    // A scanned book's text grows as its pages are recognised, its file
    // unchanged: only an outcome that found the whole quote stands there.
    const bool textMayHaveGrown = kept.state != QuoteCheck::State::Verified && library->recognition(contentHash).has_value();
    if (kept.settled() && kept.path == path && !textMayHaveGrown) {
        // The stamp is read on a worker and must equal the kept one exactly for the kept outcome
        // to be returned unread.
        const FileStamp now = co_await onWorker(nullptr, &FileStamp::of, path);
        if (now == kept.stamp) co_return kept;
    }
    if (!fileNames::isPdf(path)) {
        co_return co_await onWorker(nullptr, &checkText, path, contentHash, block.quote);
    }
    const BookTexts texts = co_await library->texts(path, contentHash);
    switch (texts.state) {
    case BookTexts::State::Missing:
        co_return outcome(QuoteCheck::State::FileMissing, 0, path, texts.stamp);
    case BookTexts::State::Differs:
        co_return outcome(QuoteCheck::State::FileDiffers, 0, path, texts.stamp);
    case BookTexts::State::Unreadable:
        co_return outcome(QuoteCheck::State::Unreadable, 0, path, texts.stamp);
    case BookTexts::State::Ready:
        break;
    }
    // The source's pages become the candidates read before the whole book.
    const QList<int> pdfPages = block.source.pdfPages();
    co_return co_await onWorker(nullptr, &matchPdf, texts.pages, pdfPages, block.quote, path, texts.stamp);
}

} // namespace kelvora
