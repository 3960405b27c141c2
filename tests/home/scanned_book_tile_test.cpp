// A scanned book on the shelf while its pages are recognised: the tile says
// how far it has come, its menu holds and lets go the recognition, and the
// line goes once every page is read. The engine is a stand-in that can be
// held at a page, so each state is seen for certain.
#include "core/digests.h"
#include "books/book_details_dialog.h"
#include "home/book_list_model.h"
#include "home/book_shelf_view.h"
#include "home/home_state.h"
#include "home/library_home.h"
#include "app/reading_app.h"
#include "quotes/page_text_library.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/pdf_fixtures.h"
#include "support/screen_helpers.h"
#include "support/temp_folder.h"
#include "ui/material_menu.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Recognises every page at once except `holdAt`, which waits until let go.
struct HeldEngine {
    // Guards free, which the waiting recogniser reads and release() writes.
    std::mutex mutex;
    std::condition_variable released;
    // Recognition of this page blocks until release(); 3 holds a five-page scan with pages 1 and 2
    // done.
    int holdAt = 3;
    bool free = false;

    // free stays true afterwards, so any later call for holdAt passes straight through.
    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        free = true;
        released.notify_all();
    }

    class Recogniser final : public PageTextRecogniser {
    public:
        explicit Recogniser(HeldEngine& engine) : m_engine(engine) {}
        // Only page holdAt waits. Every page comes back recognised, with text that names the page.
        PageRecognitionOutcome recognisePdfPage(const QString&, int page) noexcept override
        {
            if (page == m_engine.holdAt) {
                std::unique_lock<std::mutex> lock(m_engine.mutex);
                m_engine.released.wait(lock, [this] { return m_engine.free; });
            }
            PageRecognitionOutcome outcome;
            outcome.state = PageRecognitionOutcome::State::Recognised;
            outcome.page.text = QStringLiteral("第%1页天地玄黄宇宙洪荒").arg(page);
            return outcome;
        }

    private:
        HeldEngine& m_engine;
    };
};

QString writeScan(const TempFolder& folder, int pages)
{
    // Returns an empty path when the image-only PDF cannot be written, and SetUp then skips the
    // test.
    return writeImageOnlyPdf(folder.file("scan.pdf"), pages) ? folder.file("scan.pdf") : QString();
}

class ScannedBookTileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString scan = writeScan(books, 5);
        if (scan.isEmpty()) GTEST_SKIP() << "img2pdf is not installed";
        // The recognisers are installed before the app is built, so its page text library uses
        // HeldEngine. The engine is a fixture member that outlives the app.
        PageTextLibrary::useRecognisers([this] {
            LoadedRecogniser loaded;
            loaded.status = LoadedRecogniser::Status::Ready;
            loaded.recogniser = std::make_unique<HeldEngine::Recogniser>(engine);
            return loaded;
        });
        store = await(AppStore::load(profile.path()));
        store->books = {Book{"scan", "扫描版千字文", scan, Book::importedColor, sha256HexOfFile(scan), {}}};
        app = std::make_unique<ReadingApp>(*store);
        app->resize(1280, 800);
        app->show();
        settleEvents();
    }

    void TearDown() override
    {
        // release() comes first so a recognition waiting at holdAt can return and built() can
        // complete. Only then is the app destroyed and the recognisers cleared.
        engine.release();
        if (app) await(app->home()->state().pageTexts->built());
        app.reset();
        PageTextLibrary::useRecognisers({});
    }

    // Reads the status line from the shelf model's row for the book with id "scan".
    QString tileStatus()
    {
        auto* view = app->findChild<BookShelfView*>("book-list");
        auto* model = static_cast<BookListModel*>(view->model());
        return model->index(model->rowOf("scan")).data(BookListModel::StatusRole).toString();
    }

    void waitForStatus(const QString& wanted)
    {
        (void)QTest::qWaitFor([&] { return tileStatus() == wanted; }, 60'000);
        settleEvents();
        ASSERT_EQ(tileStatus(), wanted);
    }

    void chooseFromMenu(const QString& entry)
    {
        auto* view = app->findChild<BookShelfView*>("book-list");
        // The click lands in the centre of the tile's menu part, which opens the book menu.
        const QRect dots = view->partRect("scan", BookRowDelegate::Part::Menu);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, dots.center());
        settleEvents();
        auto* menu = app->findChild<MaterialMenu*>("book-menu");
        ASSERT_NE(menu, nullptr);
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            // The last action whose text matches is the one triggered.
            if (action->text() == entry) chosen = action;
        }
        ASSERT_NE(chosen, nullptr) << entry.toStdString();
        chosen->trigger();
        menu->close();
        settleEvents(true);
    }

    TempFolder books;
    TempFolder profile;
    HeldEngine engine;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<ReadingApp> app;
};

TEST_F(ScannedBookTileTest, TheTileFollowsRecognitionAndTheMenuHoldsAndResumesIt)
{
    // Pages 1 and 2 are done and page 3 is held, so the tile reads 2 / 5.
    waitForStatus(QStringLiteral("识别文字 2 / 5 页"));
    saveScreenshot(app.get(), "scanned-book-tile");

    // The pause is chosen while page 3 is still held, so no page after it begins.
    chooseFromMenu(QStringLiteral("暂停识别"));
    engine.release();   // page 3 ends; no page after it starts
    waitForStatus(QStringLiteral("识别文字 3 / 5 页 · 已暂停"));

    chooseFromMenu(QStringLiteral("继续识别"));
    // The status line is empty once every page is recognised.
    waitForStatus(QString());
    const std::optional<StoredPageTexts> stored = await(store->pageTexts.read(store->books[0].fingerprint));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->recognitionPending.isEmpty());
    // One entry for each of the five pages.
    EXPECT_EQ(stored->recognisedWords.size(), 5);

    // "书目信息" says where the book's text came from.
    chooseFromMenu(QStringLiteral("书目信息"));
    auto* dialog = app->findChild<BookDetailsDialog*>("book-details-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* source = dialog->findChild<QLabel*>("details-text-source");
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->isVisibleTo(dialog));
    EXPECT_EQ(source->text(), QStringLiteral("扫描版 PDF：正文文字已在本机识别（5 页），用于核对引文和全文搜索。"));
    dialog->reject();
}

} // namespace
