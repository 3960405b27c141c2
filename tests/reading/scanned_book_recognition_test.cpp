// Scanned books on the shelf: pages with no text layer are recognised one at
// a time in the background, each stored as soon as it is read, so a new start
// goes on at the next page and never reads one twice. The engine here is a
// stand-in that says which page it was given (the real one is tested with
// the book text); the scans are real image-only PDFs made by img2pdf.
#include "core/digests.h"
#include "quotes/page_text_library.h"
#include "quotes/quote_verifier.h"
#include "storage/page_text_store.h"
#include "support/await.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"


#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Each page's recognised text carries its own page number, so the stored text of one page can
// never be mistaken for another's.
QString recognisedText(int page) { return QStringLiteral("第%1页识别出的文字天地玄黄宇宙洪荒").arg(page); }

QString writeScan(const TempFolder& folder, int pages)
{
    // An empty path means the image-only PDF could not be written, and SetUp then skips the test.
    return writeImageOnlyPdf(folder.file("scan.pdf"), pages) ? folder.file("scan.pdf") : QString();
}

// Counts the pages it is given; fails the pages it is told to.
struct FakeEngine {
    // Guards asked and failing while the recogniser appends pages during background recognition.
    std::mutex mutex;
    QList<int> asked;
    QSet<int> failing;
    // Counts how many times the factory's loader ran, so a book with a text layer can be shown
    // never to load the engine.
    std::atomic<int> starts = 0;

    // The returned loader counts every start. Only the Ready status gets a recogniser; any other
    // status leaves it empty, as the missing-data test needs.
    PageRecogniserFactory factory(LoadedRecogniser::Status status = LoadedRecogniser::Status::Ready)
    {
        return [this, status] {
            ++starts;
            LoadedRecogniser loaded;
            loaded.status = status;
            if (status == LoadedRecogniser::Status::Ready) loaded.recogniser = std::make_unique<Recogniser>(*this);
            return loaded;
        };
    }

    class Recogniser final : public PageTextRecogniser {
    public:
        explicit Recogniser(FakeEngine& engine) : m_engine(engine) {}
        // Each call first records its page under the lock. A page in failing gets the default
        // outcome, which the inline comment names PageFailed; any other page is Recognised, with
        // one word whose box the first test reads back from the store.
        PageRecognitionOutcome recognisePdfPage(const QString&, int page) noexcept override
        {
            PageRecognitionOutcome outcome;
            {
                const std::lock_guard<std::mutex> lock(m_engine.mutex);
                m_engine.asked.append(page);
                if (m_engine.failing.contains(page)) return outcome;   // PageFailed
            }
            outcome.state = PageRecognitionOutcome::State::Recognised;
            outcome.page.text = recognisedText(page);
            outcome.page.words = {RecognisedWord{recognisedText(page), QRectF(10, 20, 300, 14), 91}};
            return outcome;
        }

    private:
        FakeEngine& m_engine;
    };
};

class ScannedBookRecognitionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Five pages. The file's SHA-256 is the fingerprint that keys both the store and the
        // library's answers.
        const QString scan = writeScan(disk, 5);
        if (scan.isEmpty()) GTEST_SKIP() << "img2pdf is not installed";
        book.id = "scan";
        book.path = scan;
        book.fingerprint = sha256HexOfFile(scan);
    }

    std::optional<StoredPageTexts> stored() { return await(store.read(book.fingerprint)); }

    TempFolder disk;
    TempFolder profile;
    // The store sits in the profile folder, apart from the folder that holds the scan.
    PageTextStore store{profile.path()};
    Book book;
    FakeEngine engine;
};

TEST_F(ScannedBookRecognitionTest, EveryScannedPageIsRecognisedOnceAndStoredWithItsWords)
{
    auto library = std::make_shared<PageTextLibrary>(store, engine.factory());
    QStringList heard;
    library->setRecognitionListener([&heard](const QString& fingerprint) { heard.append(fingerprint); });
    library->buildInBackground({book});
    // built() resolves only when the background pass is over, so the checks below see its final
    // state.
    await(library->built());

    EXPECT_EQ(engine.asked, (QList<int>{1, 2, 3, 4, 5}));
    const std::optional<StoredPageTexts> texts = stored();
    ASSERT_TRUE(texts);
    EXPECT_TRUE(texts->recognitionPending.isEmpty());
    ASSERT_EQ(texts->pages.size(), 5);
    EXPECT_EQ(texts->pages[2], recognisedText(3));
    EXPECT_EQ(texts->recognisedWords.value(3).value(0).box, QRectF(10, 20, 300, 14));
    // Five of five and not held; the held-book test below gets {0, 5, true} before any page is
    // read.
    EXPECT_EQ(library->recognition(book.fingerprint), (PageTextLibrary::Recognition{5, 5, false}));

    // What quote checks read knows the pages were recognised here.
    const BookTexts comparable = await(library->texts(book.path, book.fingerprint));
    ASSERT_EQ(comparable.state, BookTexts::State::Ready);
    ASSERT_EQ(comparable.pages->size(), 5);
    EXPECT_TRUE(comparable.pages->at(4).recognised);
    EXPECT_TRUE(comparable.pages->at(4).contains(QStringLiteral("第5页识别出的文字")));
    // The app heard of it on its own thread (posted, so let the loop run).
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.contains(book.fingerprint));
}

TEST_F(ScannedBookRecognitionTest, ANewStartGoesOnAtTheNextPageAndReadsNoneTwice)
{
    // As a run stopped after page 3 left it.
    {
        auto first = std::make_shared<PageTextLibrary>(store, engine.factory());
        first->buildInBackground({book});
        await(first->built());
    }
    std::optional<StoredPageTexts> texts = stored();
    ASSERT_TRUE(texts);
    // Pages 4 and 5 are blanked, lose their words and go back on the pending list. This is the
    // state a run stopped after page 3 leaves.
    for (int page : {4, 5}) {
        texts->pages[page - 1].clear();
        texts->recognisedWords.remove(page);
        texts->recognitionPending.append(page);
    }
    await(store.write(*texts));
    // Only the second run's requests should count, so the first run's are dropped.
    engine.asked.clear();

    auto next = std::make_shared<PageTextLibrary>(store, engine.factory());
    next->buildInBackground({book});
    await(next->built());
    EXPECT_EQ(engine.asked, (QList<int>{4, 5}));
    EXPECT_EQ(stored()->pages[4], recognisedText(5));
    // Page 1 still holds the first run's text: the new start rewrote only the pending pages.
    EXPECT_EQ(stored()->pages[0], recognisedText(1));
}

TEST_F(ScannedBookRecognitionTest, APageTheEngineCannotReadIsMarkedAndTheRestGoOn)
{
    engine.failing = {2};
    auto library = std::make_shared<PageTextLibrary>(store, engine.factory());
    library->buildInBackground({book});
    await(library->built());
    const std::optional<StoredPageTexts> texts = stored();
    ASSERT_TRUE(texts);
    // The failed page is recorded and taken off the pending list, so it is not retried, and the
    // count still reaches five of five.
    EXPECT_EQ(texts->recognitionFailed, QList<int>{2});
    EXPECT_TRUE(texts->recognitionPending.isEmpty());
    EXPECT_EQ(texts->recognisedWords.keys(), (QList<int>{1, 3, 4, 5}));
    EXPECT_EQ(library->recognition(book.fingerprint), (PageTextLibrary::Recognition{5, 5, false}));
}

TEST_F(ScannedBookRecognitionTest, MissingRecognitionDataTurnsTheFeatureOffOnceAndKeepsThePagesToDo)
{
    // With DataMissing the factory hands back no recogniser.
    auto library = std::make_shared<PageTextLibrary>(store, engine.factory(LoadedRecogniser::Status::DataMissing));
    int toldUnavailable = 0;
    // Unavailability is reported as a call with an empty fingerprint; only those calls are
    // counted, and exactly one is expected.
    library->setRecognitionListener([&](const QString& fingerprint) { toldUnavailable += fingerprint.isEmpty(); });
    library->buildInBackground({book});
    await(library->built());
    QCoreApplication::processEvents();
    EXPECT_FALSE(library->recognitionAvailable());
    EXPECT_EQ(toldUnavailable, 1);
    // No page was read, but all of them stay pending for a later start.
    EXPECT_EQ(stored()->recognitionPending, (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(engine.asked.isEmpty());
}

TEST_F(ScannedBookRecognitionTest, AHeldBookWaitsAndGoesOnWhenLetGo)
{
    auto library = std::make_shared<PageTextLibrary>(store, engine.factory());
    // The book is held before the build starts, so the pass reads none of its pages.
    library->pauseRecognition(book.fingerprint);
    library->buildInBackground({book});
    await(library->built());
    EXPECT_TRUE(engine.asked.isEmpty());
    EXPECT_EQ(library->recognition(book.fingerprint), (PageTextLibrary::Recognition{0, 5, true}));

    // Resuming takes the whole Book, and a new background pass starts that built() must be awaited
    // for again.
    library->resumeRecognition(book);
    await(library->built());
    EXPECT_EQ(engine.asked, (QList<int>{1, 2, 3, 4, 5}));
}

TEST(ScannedBookSurvey, ABookWithATextLayerHasNothingToRecognise)
{
    TempFolder disk;
    TempFolder profile;
    PageTextStore store(profile.path());
    // A four-page PDF with a real text layer, so no page should need recognising.
    writeNumberedPdf(disk.file("text.pdf"), 4, PdfFont::EmbeddedHei);
    Book book;
    book.id = "text";
    book.path = disk.file("text.pdf");
    book.fingerprint = sha256HexOfFile(book.path);
    FakeEngine engine;
    auto library = std::make_shared<PageTextLibrary>(store, engine.factory());
    library->buildInBackground({book});
    await(library->built());
    const std::optional<StoredPageTexts> texts = await(store.read(book.fingerprint));
    ASSERT_TRUE(texts);
    EXPECT_TRUE(texts->recognitionPending.isEmpty());
    // No page was pending, so the engine was never even loaded.
    EXPECT_EQ(engine.starts, 0);
    // The library gives no recognition state for a book that had nothing to recognise.
    EXPECT_FALSE(library->recognition(book.fingerprint));
}

} // namespace

namespace {

// An outcome kept from before the book's pages were recognised does not
// stand while its file is unchanged: the text it was checked against grew.
TEST_F(ScannedBookRecognitionTest, AQuoteNotFoundBeforeRecognitionIsCheckedAgainAfterIt)
{
    AnswerBlock block;
    block.text = "解读";
    // The quote is page 3's recognised text. The source names page 2, so the quote can only be
    // found beyond the candidates.
    block.quote = recognisedText(3);
    block.source.id = "S1";
    block.source.book = book;
    block.source.pages = {2};
    // The earlier NotFound carries the file's current stamp, so an unchanged stamp alone must not
    // let that outcome stand.
    const QuoteCheck before{QuoteCheck::State::NotFound, 3, book.path, FileStamp::of(book.path)};

    auto library = std::make_shared<PageTextLibrary>(store, engine.factory());
    library->buildInBackground({book});
    await(library->built());
    // The previous outcome is passed in. The check runs again against the newly recognised text
    // and finds the quote on page 3, marked as recognised.
    const QuoteCheck after = await(checkQuote(library, block, book.path, before));
    EXPECT_EQ(after.state, QuoteCheck::State::Verified);
    EXPECT_EQ(after.page, 3);
    EXPECT_TRUE(after.recognised);
    // A verified outcome stands as before.
    EXPECT_EQ(await(checkQuote(library, block, book.path, after)), after);
}

} // namespace
