// The book reader in the home screen's reader slot, over a real profile.
#include "home/home_state.h"
#include "home/library_home.h"
#include "reading/book_reader.h"
#include "reading/reader_header_controller.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

TEST(ReaderInHome, OpensInTheReaderSlotWithItsHeaderInTheTopBar)
{
    TempFolder dir;
    // 6000 characters of text, which the reader shows as three pages.
    dir.write("books/a.txt", QString(6000, QChar(u'读')).toUtf8());
    std::unique_ptr<AppStore> store = await(AppStore::load(dir.path()));
    // The second book's file is never written, so opening it must end in the reader's not-found
    // failure.
    store->books = {Book{"text_a", "读书百遍", dir.file("books/a.txt"), Book::importedColor, {}, {}},
                    Book{"text_b", "另一本", dir.file("books/missing.txt"), Book::importedColor, {}, {}}};
    auto home = std::make_unique<LibraryHome>(*store);
    home->resize(1280, 800);
    home->show();
    EXPECT_EQ(home->findChild<QLabel*>("reader-no-book")->text(), "选择一本书开始阅读");

    home->state().openBook(store->books[0]);
    // The reader is created and loads asynchronously, so the test waits for a reader that reports
    // loaded.
    ASSERT_TRUE(spinUntil([&] { return home->reader() && home->reader()->isLoaded(); }));
    BookReader* reader = home->reader();
    EXPECT_EQ(reader->objectName(), "reading-text_a");
    EXPECT_EQ(reader->parentWidget()->objectName(), "reader-slot");
    EXPECT_EQ(reader->pageCount(), 3);
    auto* title = home->topBar()->findChild<QLabel*>("reader-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "读书百遍");
    EXPECT_TRUE(title->isVisible());
    EXPECT_FALSE(home->findChild<QLabel*>("reader-no-book")->isVisible());
    // Page 2 is the position that must reach the store's memory once this reader is replaced.
    reader->go(2);
    const QString folder = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!folder.isEmpty()) home->grab().save(folder + "/home-reader.png");

    // Another book gets a fresh reader; the first one saved as it went.
    home->state().openBook(store->books[1]);
    // The reader is matched by its object name, because the first reader also satisfies isLoaded
    // until it is replaced.
    ASSERT_TRUE(spinUntil([&] {
        return home->reader() && home->reader()->objectName() == "reading-text_b" && home->reader()->isLoaded();
    }));
    EXPECT_EQ(home->reader()->failure(), "找不到本地书籍，请在阅读设置中重新关联原书。");
    EXPECT_EQ(home->topBar()->findChild<QLabel*>("reader-title")->text(), "另一本");
    // Memory writes are queued; idle() is awaited so the saved page of text_a can be read back.
    await(store->memory.idle());
    EXPECT_EQ(await(store->memory.read("text_a")).page, 2);

    // Closing through the top bar removes the reader, returns the workspace to mode 1, clears the
    // reading book and detaches the header's toolbar.
    QTest::mouseClick(home->topBar()->findChild<QToolButton*>("reader-close"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return home->reader() == nullptr; }));
    EXPECT_EQ(home->state().workspaceMode, 1);
    EXPECT_FALSE(home->state().readingBook.has_value());
    EXPECT_EQ(home->readerHeader().toolbar(), nullptr);
    // The home screen is destroyed here, while the store it was built over still exists.
    home.reset();
}

} // namespace
