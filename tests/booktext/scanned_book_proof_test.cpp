// A scanned book on the shelf, end to end with the real engine: real pages
// of the Chinese lshort scanned at test time, recognised by the app's
// background recognition through the engine's own library, then quotes
// taken from the original's text layer checked the way answers are checked,
// and phrases of it looked up by the shelf search.
#include "booktext/pdf_page_texts.h"
#include "booktext/recogniser_library.h"
#include "core/digests.h"
#include "quotes/page_text_library.h"
#include "quotes/quote_verifier.h"
#include "quotes/scanned_book_recognition.h"
#include "scanned_book.h"
#include "shelfindex/shelf_search_index.h"
#include "storage/page_text_store.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Pages of running prose with lists, headings and footnotes.
const QList<int> proofPages{14, 16, 18};
constexpr int quotesPerPage = 12;
constexpr int phrasesPerPage = 12;

bool isIdeograph(QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }
bool isCjkMark(QChar c) { return isIdeograph(c) || (c.unicode() >= 0x3000 && c.unicode() <= 0x303F) || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF); }

int ideographCount(const QString& text)
{
    return int(std::count_if(text.begin(), text.end(), isIdeograph));
}

// A page's text as one run, the way a passage quoted from it reads: its
// lines joined (nothing between two CJK characters, a space otherwise),
// the running head and foot left out, headings on lines of their own.
QString proseOf(const QString& page)
{
    QStringList lines;
    for (const QString& line : page.split(u'\n')) {
        if (!line.trimmed().isEmpty()) lines.append(line.simplified());
    }
    if (lines.size() > 2) lines = lines.mid(1, lines.size() - 2);
    // A numbered heading ("1.3 …") stands alone: no quote runs into or out of it.
    static const QRegularExpression heading(QStringLiteral("^\\d+(\\.\\d+)+ "));
    QString prose;
    for (const QString& line : lines) {
        const bool isHeading = heading.match(line).hasMatch();
        if (isHeading && !prose.isEmpty()) prose += u'\n';
        else if (!prose.isEmpty() && !prose.endsWith(u'\n') && !(isCjkMark(prose.back()) && isCjkMark(line.front()))) prose += u' ';
        prose += line;
        if (isHeading) prose += u'\n';
    }
    return prose;
}

// Every `count`-th of `items`, spread over them.
QStringList spread(const QStringList& items, int count)
{
    if (items.size() <= count) return items;
    QStringList out;
    for (int i = 0; i < count; ++i) out.append(items[i * items.size() / count]);
    return out;
}

// Sentences of 15 to 40 ideographs (headings apart); longer ones cut after their 30th.
QStringList quotesOf(const QString& prose)
{
    QStringList quotes;
    QString sentence;
    const auto take = [&quotes](QString text) {
        text = text.trimmed();
        const int ideographs = ideographCount(text);
        if (ideographs > 40) {
            int seen = 0;
            qsizetype end = 0;
            while (seen < 30) {
                if (isIdeograph(text[end++])) ++seen;
            }
            text = text.left(end);
        } else if (ideographs < 15) {
            return;
        }
        quotes.append(text);
    };
    for (const QChar c : prose) {
        if (c == u'\n') {
            take(sentence);
            sentence.clear();
            continue;
        }
        sentence += c;
        if (QStringLiteral("。！？；").contains(c)) {
            take(sentence);
            sentence.clear();
        }
    }
    take(sentence);
    return quotes;
}

// Five ideographs from inside each run of at least seven.
QStringList phrasesOf(const QString& prose)
{
    QStringList phrases;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= prose.size(); ++i) {
        if (i < prose.size() && isIdeograph(prose[i])) continue;
        if (i - start >= 7) {
            const QString phrase = prose.mid(start + 1, 5);
            if (!phrases.contains(phrase)) phrases.append(phrase);
        }
        start = i + 1;
    }
    return phrases;
}

struct Sample {
    QString text;
    int page = 0;   // in the scan, 1-based
};

// The scan recognised once for the whole program, in a profile of its own.
struct ProofShelf {
    TempFolder disk;
    TempFolder profile;
    ScannedPages scan;
    Book book;
    std::unique_ptr<PageTextStore> store;
    std::shared_ptr<PageTextLibrary> library;
    std::unique_ptr<ShelfSearchIndex> index;
    QList<Sample> quotes;
    QList<Sample> phrases;
    std::optional<StoredPageTexts> stored;

    ProofShelf()
    {
        scan = makeScannedPages(disk.path(), proofPages);
        const QStringList originals = readPdfPageTexts(scan.original);
        for (int i = 0; i < scan.pages.size(); ++i) {
            const QString prose = proseOf(originals.value(scan.pages[i] - 1));
            for (const QString& quote : spread(quotesOf(prose), quotesPerPage)) quotes.append({quote, i + 1});
            for (const QString& phrase : spread(phrasesOf(prose), phrasesPerPage)) phrases.append({phrase, i + 1});
        }
        book.id = QStringLiteral("lshort-scan");
        book.title = QStringLiteral("lshort");
        book.path = scan.scan;
        book.fingerprint = sha256HexOfFile(scan.scan);

        store = std::make_unique<PageTextStore>(profile.path());
        PageRecogniserFactory engine = [] {
            return loadPageRecogniser({}, QStringLiteral(KELVORA_RECOGNITION_LIBRARY_DIR));
        };
        library = std::make_shared<PageTextLibrary>(*store);
        // The book's texts are read and its pages recognised by the code the
        // background uses, here on the test's own thread: the background's
        // lowest priority would leave a loaded machine's test waiting.
        if (await(library->texts(book.path, book.fingerprint)).state != BookTexts::State::Ready) {
            throw std::runtime_error("the scan's texts could not be read");
        }
        auto board = std::make_shared<RecognitionBoard>();
        board->recognisers = std::move(engine);
        recognisePendingPages(board, store->files(), book.path, book.fingerprint);
        stored = await(store->read(book.fingerprint));
        // Checked as a new start finds the book: every page recognised.
        library = std::make_shared<PageTextLibrary>(*store);

        index = std::make_unique<ShelfSearchIndex>(profile.path(), *store);
        index->update({SearchBook::of(book, book.path)});
        await(index->updated());
    }
};

class ScannedBookProof : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            shelf = std::make_unique<ProofShelf>();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    static void TearDownTestSuite() { shelf.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(shelf) << failure;
        ASSERT_TRUE(shelf->stored);
        ASSERT_TRUE(shelf->stored->recognitionPending.isEmpty());
        ASSERT_EQ(shelf->stored->recognisedWords.size(), proofPages.size()) << "every scanned page recognised";
    }

    static std::unique_ptr<ProofShelf> shelf;
    static std::string failure;
};

std::unique_ptr<ProofShelf> ScannedBookProof::shelf;
std::string ScannedBookProof::failure;

TEST_F(ScannedBookProof, QuotesFromTheTextLayerAreFoundOnTheirPageInTheRecognisedText)
{
    ASSERT_GE(shelf->quotes.size(), 30);
    int verified = 0;
    int partial = 0;
    QStringList misses;
    for (const Sample& quote : shelf->quotes) {
        AnswerBlock block;
        block.quote = quote.text;
        block.text = quote.text;
        block.source.book = shelf->book;
        const QuoteCheck none;
        const QuoteCheck check = await(checkQuote(shelf->library, block, shelf->book.path, none));
        const bool onPage = check.page == quote.page;
        if (onPage && check.state == QuoteCheck::State::Verified) {
            ++verified;
        } else if (onPage && check.state == QuoteCheck::State::Partial) {
            ++partial;
        } else {
            misses.append(QStringLiteral("page %1 (state %2, page %3): %4")
                              .arg(quote.page).arg(int(check.state)).arg(check.page).arg(quote.text));
        }
    }
    const int total = int(shelf->quotes.size());
    std::printf("[ figures  ] quotes of 15-40 ideographs: %d verified + %d partial on their own page of %d (%.1f %%)\n",
                verified, partial, total, 100.0 * (verified + partial) / total);
    for (const QString& miss : misses) std::printf("[ missed   ] %s\n", qPrintable(miss));
    EXPECT_GE((verified + partial) * 10, total * 9) << "goal: 90 % of the quotes found on their page";
}

TEST_F(ScannedBookProof, PhrasesOfTheTextLayerAreFoundOnTheirPageByTheShelfSearch)
{
    ASSERT_GE(shelf->phrases.size(), 30);
    const QStringList keys{SearchBook::of(shelf->book, shelf->book.path).key};
    int found = 0;
    int anyHit = 0;
    QStringList misses;
    for (const Sample& phrase : shelf->phrases) {
        const SearchResults results = await(shelf->index->search(phrase.text, keys));
        bool asWritten = false;
        bool hit = false;
        for (const SearchHit& h : results.hits) {
            if (h.page != phrase.page) continue;
            hit = true;
            asWritten = asWritten || h.exact || h.otherForm;
        }
        if (asWritten) ++found;
        if (hit) ++anyHit;
        if (!asWritten) misses.append(QStringLiteral("page %1%2: %3").arg(phrase.page).arg(hit ? " (terms only)" : "").arg(phrase.text));
    }
    const int total = int(shelf->phrases.size());
    std::printf("[ figures  ] phrases of 5 ideographs: %d found as written on their own page of %d (%.1f %%); %d with any hit there\n",
                found, total, 100.0 * found / total, anyHit);
    for (const QString& miss : misses) std::printf("[ missed   ] %s\n", qPrintable(miss));
    EXPECT_GE(found * 10, total * 9) << "goal: 90 % of the phrases found on their page";
}

} // namespace
