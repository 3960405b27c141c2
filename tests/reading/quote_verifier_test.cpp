// Checking a block's quote against its book's local original, as answers
// arrive: every outcome from a file the test makes, the page texts kept in
// the profile's store, and an earlier outcome standing while its file does.
#include "core/digests.h"
#include "core/files.h"
#include "quotes/page_text_library.h"
#include "quotes/quote_verifier.h"
#include "storage/page_text_store.h"
#include "support/await.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;
using namespace kelvora::test::pieces;

namespace {

using State = QuoteCheck::State;

// Builds an answer block whose source text is the quote itself. Pages are zero-based, as the
// retrieval service gives them, so {1} names the book's page 2. The fingerprint is whatever digest
// the test wants the book to claim.
AnswerBlock blockOf(const QString& quote, QList<qint64> zeroBasedPages, const QString& fingerprint)
{
    AnswerBlock block;
    block.text = "解读";
    block.quote = quote;
    block.source.id = "S1";
    block.source.text = quote;
    block.source.book.id = "doc-1";
    block.source.book.title = "论语";
    block.source.book.fingerprint = fingerprint;
    block.source.pages = std::move(zeroBasedPages);
    return block;
}

// The book PDF and its digest are made once for the whole suite. Each test gets its own profile
// folder, store and library, so page texts stored by one test never reach the next.
class QuoteVerifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        // A quote on page 2; one across the break from 5 to 6; a line of
        // mixed marks on 8; two of three pieces on 10; full-width letters
        // on 11.
        writePdfWith(folder->file("book.pdf"), 12,
                     {{2, "第二页\n" + inPdfLines(A + B)},
                      {5, "第五页\n" + inPdfLines(C)},
                      {6, inPdfLines(D) + "\n第六页"},
                      {8, "第八页\n学而时习之，“不亦说乎”？\nKelvora：书山有路勤为径！"},
                      {10, "第十页\n" + inPdfLines(E + "另起一行" + F)},
                      {11, "第十一页\nＣＪＫ字体与ＴＥＸ排版说明"}},
                     PdfFont::UnembeddedSong);
        // The SHA-256 of the file exactly as written. Blocks that carry it declare book.pdf to be
        // the indexed original, so any file with other bytes must come out as FileDiffers.
        fingerprint = sha256HexOfFile(folder->file("book.pdf"));
    }
    static void TearDownTestSuite() { delete folder; }

    // Members are built in declaration order (profile, store, library), so the store opens on an
    // existing profile path and the library wraps a constructed store.
    QuoteVerifierTest() : store(profile.path()), library(std::make_shared<PageTextLibrary>(store)) {}

    // kept is an earlier outcome for the same block. Tests that pass one show that, while the file
    // is unchanged, checkQuote returns it as it stands.
    QuoteCheck check(const AnswerBlock& block, const QString& path, QuoteCheck kept = {})
    {
        return await(checkQuote(library, block, path, kept));
    }
    QuoteCheck checkBook(const QString& quote, QList<qint64> pages)
    {
        return check(blockOf(quote, std::move(pages), fingerprint), folder->file("book.pdf"));
    }

    static inline TempFolder* folder = nullptr;
    static inline QString fingerprint;
    TempFolder profile;
    PageTextStore store;
    std::shared_ptr<PageTextLibrary> library;
};

TEST_F(QuoteVerifierTest, EachOutcomeOfAPdf)
{
    struct Case {
        const char* what;
        QString quote;
        QList<qint64> pages;   // as the retrieval service gives them (from 0)
        State state;
        int page;
    };
    // Expected pages are 1-based, one above the zero-based source pages. In the NotFound case the
    // source pages are {3, 6}, and the first of them, 3, gives page 4 to open.
    const QList<Case> cases = {
        {"on a candidate page", A + B, {1}, State::Verified, 2},
        {"across a page break between candidates", C + D, {4}, State::Verified, 5},
        {"other spacing and full-width marks, far from its pages", "学而时习之 ,不亦说乎! KELVORA 书山有路 勤为径", {0},
         State::Verified, 8},
        {"two of its pieces on one page", E + F + B.left(10) + C, {}, State::Partial, 10},
        {"full-width letters in the book, plain ones in the quote", "CJK 字体与 TeX 排版说明", {10}, State::Verified, 11},
        {"nowhere: the first source page is the one to open", "天下没有这样的一句话在书里", {3, 6}, State::NotFound, 4},
    };
    for (const Case& c : cases) {
        const QuoteCheck found = checkBook(c.quote, c.pages);
        EXPECT_EQ(found.state, c.state) << c.what;
        EXPECT_EQ(found.page, c.page) << c.what;
        // Every outcome from a file that exists records that existence in its stamp.
        EXPECT_TRUE(found.stamp.exists) << c.what;
    }
}

TEST_F(QuoteVerifierTest, AReplacedAMissingAndADamagedFile)
{
    TempFolder disk;
    // Replaced: a PDF holding the quote, but not the book's indexed file.
    writePdf(disk.file("replaced.pdf"), {inPdfLines(A + B)}, PdfFont::UnembeddedSong);
    // The replaced file holds the quote, but its digest is not the fingerprint, so the check stops
    // at identity.
    const QuoteCheck replaced = check(blockOf(A + B, {0}, fingerprint), disk.file("replaced.pdf"));
    EXPECT_EQ(replaced.state, State::FileDiffers);

    const QuoteCheck missing = check(blockOf(A + B, {0}, fingerprint), disk.file("gone.pdf"));
    EXPECT_EQ(missing.state, State::FileMissing);
    // A missing file leaves the stamp saying it does not exist.
    EXPECT_FALSE(missing.stamp.exists);

    disk.write("broken.pdf", "%PDF-1.4\nnot really a document");
    // A file that starts like a PDF but cannot be parsed is Unreadable, not FileMissing.
    const QuoteCheck broken = check(blockOf(A + B, {0}, {}), disk.file("broken.pdf"));
    EXPECT_EQ(broken.state, State::Unreadable);
}

TEST_F(QuoteVerifierTest, TheTextsAreStoredOnceAndUsedWhileTheFileIsUnchanged)
{
    // Nothing is stored before the first check for this digest.
    EXPECT_FALSE(files::exists(store.pathFor(fingerprint)));
    EXPECT_EQ(checkBook(A + B, {1}).state, State::Verified);
    // The store writes in the background; idle() is awaited before reading back what the check
    // saved.
    await(store.idle());
    const std::optional<StoredPageTexts> stored = await(store.read(fingerprint));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->pages.size(), 12);
    EXPECT_EQ(stored->readingPages.size(), 12);   // the other orders, kept beside the layout
    EXPECT_EQ(stored->contentPages.size(), 12);

    // Another session (nothing in memory) reads the stored texts and not the
    // file: stored texts that say otherwise are believed.
    StoredPageTexts altered = *stored;
    // The quote is moved to the fourth page and removed from the second. In all three orders the
    // altered texts now disagree with the file.
    altered.pages[3] = "第四页 " + A + B;
    altered.pages[1] = "第二页";
    altered.readingPages = altered.pages;
    altered.contentPages = altered.pages;
    await(store.write(altered));
    auto fresh = std::make_shared<PageTextLibrary>(store);
    const QuoteCheck found = await(checkQuote(fresh, blockOf(A + B, {1}, fingerprint), folder->file("book.pdf"), {}));
    EXPECT_EQ(found.state, State::Verified);
    // Page 4 can only come from the stored texts, since the file holds the quote on page 2.
    EXPECT_EQ(found.page, 4);
}

TEST_F(QuoteVerifierTest, AFileWhoseContentChangedDropsItsStoredTexts)
{
    TempFolder disk;
    const QString path = disk.file("book.pdf");
    // The copy has the same bytes, so its digest is the fingerprint and its texts get stored under
    // it.
    QFile::copy(folder->file("book.pdf"), path);
    EXPECT_EQ(check(blockOf(A + B, {1}, fingerprint), path).state, State::Verified);
    ASSERT_TRUE(files::exists(store.pathFor(fingerprint)));

    writePdf(path, {inPdfLines(A + B), "另一版本"}, PdfFont::UnembeddedSong);
    EXPECT_EQ(check(blockOf(A + B, {1}, fingerprint), path).state, State::FileDiffers);
    // The new digest no longer matches, and the texts stored under the old fingerprint are
    // deleted.
    EXPECT_FALSE(files::exists(store.pathFor(fingerprint)));
}

TEST_F(QuoteVerifierTest, AKeptOutcomeStandsUntilItsFileChanges)
{
    TempFolder disk;
    const QString path = disk.file("notes.txt");
    disk.write("notes.txt", QString("序言。" + A + B).toUtf8());
    const AnswerBlock block = blockOf(A + B, {}, {});
    QuoteCheck kept = check(block, path);
    ASSERT_EQ(kept.state, State::Verified);

    // Unchanged: the kept outcome stands as it is, nothing is read.
    QuoteCheck marked = kept;
    // Page 99 is a marker: getting it back proves the kept outcome was returned without reading
    // the file.
    marked.page = 99;
    EXPECT_EQ(check(block, path, marked).page, 99);

    disk.write("notes.txt", QString("另一本书，" + C).toUtf8());
    // Changed content invalidates the kept outcome, so the file is read again, and C alone does
    // not hold A + B.
    EXPECT_EQ(check(block, path, marked).state, State::NotFound);
    QFile::remove(path);
    // Even an outcome that was Verified gives way once the file is gone.
    EXPECT_EQ(check(block, path, kept).state, State::FileMissing);
}

TEST_F(QuoteVerifierTest, ATextBookGivesTheReadersPageAndChecksItsDigest)
{
    TempFolder disk;
    // The quote starts on the reader's second page (2,500 code units a page).
    const QString text = QString(2600, QChar(u'文')) + "学而时习之，“不亦说乎”？" + QString(100, QChar(u'文'));
    disk.write("book.txt", text.toUtf8());
    const QuoteCheck found = check(blockOf("学而时习之 不亦说乎", {}, {}), disk.file("book.txt"));
    EXPECT_EQ(found.state, State::Verified);
    EXPECT_EQ(found.page, 2);
    // A quote the text does not hold gives page 0.
    EXPECT_EQ(textPageOf(text, "天下没有这句话"), 0);

    const QuoteCheck other = check(blockOf("学而时习之", {}, QString(64, 'a')), disk.file("book.txt"));
    EXPECT_EQ(other.state, State::FileDiffers);
    // The byte 0xE9 alone is not valid UTF-8, so the text book cannot be decoded and comes out
    // Unreadable.
    disk.write("latin1.txt", QByteArray("caf\xe9"));
    EXPECT_EQ(check(blockOf("学而时习之", {}, {}), disk.file("latin1.txt")).state, State::Unreadable);
}

} // namespace
