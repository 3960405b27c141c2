/*
 * Tests the book-details dialog over a store with two books, of which only the first is edited.
 * Saving goes through the book manager, which writes the library and updates the store. A fresh
 * load of the profile must read the details back. Cancelling changes nothing, clearing a field
 * drops it, and a failed write keeps the old details with an error shown. The work's own title is
 * edited apart from the shelf title.
 */
#include "books/book_details_dialog.h"
#include "books/book_manager.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/screen_helpers.h"
#include "support/spin.h"
#include "support/temp_folder.h"
#include "ui/soft_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

class BookDetailsDialogTest : public ::testing::Test {
protected:
    // The store is loaded from the temporary profile, and the first book has an author from the
    // file's metadata.
    BookDetailsDialogTest()
    {
        store = await(AppStore::load(dir.path()));
        book = Book{"file_a", "论语译注", "/books/a.pdf", Book::importedColor, {}, "kb-1"};
        book.details.author = QStringLiteral("杨伯峻");   // as the file's metadata gave it
        store->books = {book, Book{"file_b", "伤寒论", "/books/b.pdf", Book::importedColor, {}, "kb-1"}};
        manager = std::make_unique<BookManager>(*store);
    }

    QLineEdit* field(QWidget* dialog, const char* name) { return dialog->findChild<QLineEdit*>(name); }

    TempFolder dir;
    std::unique_ptr<AppStore> store;
    Book book;
    std::unique_ptr<BookManager> manager;
};

} // namespace

TEST_F(BookDetailsDialogTest, SavesTheDetailsWithTheBookAndTheyAreReadBack)
{
    BookDetailsDialog dialog(book, *manager);
    dialog.open();
    EXPECT_EQ(dialog.windowTitle(), "书目信息");
    EXPECT_EQ(dialog.findChild<QLabel*>("details-title")->text(), "《论语译注》");
    EXPECT_EQ(field(&dialog, "details-author")->text(), "杨伯峻");   // prefilled
    EXPECT_TRUE(field(&dialog, "details-publisher")->text().isEmpty());
    // The surrounding spaces are trimmed on save, as the expected details show.
    field(&dialog, "details-publisher")->setText("  中华书局 ");
    field(&dialog, "details-place")->setText("北京");
    field(&dialog, "details-year")->setText("1980");
    saveScreenshot(&dialog, "book-details");

    QSignalSpy finished(&dialog, &QDialog::finished);
    // Return in a field submits the dialog.
    QTest::keyClick(field(&dialog, "details-year"), Qt::Key_Return);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.first().first().toInt(), QDialog::Accepted);
    const BookDetails expected{"杨伯峻", "中华书局", "北京", "1980"};
    EXPECT_EQ(store->books[0].details, expected);
    // Only the edited book changes.
    EXPECT_TRUE(store->books[1].details.empty());

    // On disk with the book, and read back by a fresh load of the profile.
    auto reopened = await(AppStore::load(dir.path()));
    ASSERT_EQ(reopened->books.size(), 2);
    EXPECT_EQ(reopened->books[0].details, expected);
    EXPECT_TRUE(reopened->books[1].details.empty());
    EXPECT_FALSE(reopened->notice.has_value());
}

TEST_F(BookDetailsDialogTest, ClearingAFieldForgetsItAndCancelChangesNothing)
{
    {
        BookDetailsDialog dialog(book, *manager);
        dialog.open();
        QSignalSpy finished(&dialog, &QDialog::finished);
        // Cancel finishes at once with Rejected, without waiting.
        dialog.findChild<SoftButton*>("details-cancel")->click();
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.first().first().toInt(), QDialog::Rejected);
        EXPECT_EQ(store->books[0].details.author, "杨伯峻");
    }
    BookDetailsDialog dialog(book, *manager);
    dialog.open();
    field(&dialog, "details-author")->clear();
    // Saving is asynchronous: the dialog is busy and its fields are disabled until the write ends.
    dialog.submit();
    EXPECT_TRUE(dialog.busy());
    EXPECT_FALSE(field(&dialog, "details-author")->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !dialog.busy(); }));
    // With the only field cleared, the details are empty.
    EXPECT_TRUE(store->books[0].details.empty());
}

TEST_F(BookDetailsDialogTest, AFailedSaveKeepsTheOldDetailsAndSaysSo)
{
    // The profile folder becomes a regular file: the library cannot be written.
    const QString profile = dir.path();
    QDir(profile).removeRecursively();
    QFile blocker(profile);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    BookDetailsDialog dialog(book, *manager);
    dialog.open();
    field(&dialog, "details-publisher")->setText("中华书局");
    dialog.submit();
    ASSERT_TRUE(spinUntil([&] { return !dialog.busy(); }));
    // On failure the dialog stays open with the fallback error, and the store keeps the old
    // details.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.error(), BookDetailsDialog::fallbackError);
    EXPECT_EQ(store->books[0].details.author, "杨伯峻");
    EXPECT_TRUE(store->books[0].details.publisher.isEmpty());
    QFile::remove(profile);
}

TEST_F(BookDetailsDialogTest, TheWorksOwnTitleIsPrefilledAndSavedWhileTheShelfKeepsItsTitle)
{
    // The shelf shows the file's name; the file's metadata named the work.
    store->books[0].title = QStringLiteral("ctex-faq");
    store->books[0].details = BookDetails{{}, {}, {}, {}, QStringLiteral("CTeX FAQ")};
    BookDetailsDialog dialog(store->books[0], *manager);
    dialog.open();
    EXPECT_EQ(dialog.findChild<QLabel*>("details-title")->text(), "《ctex-faq》");
    ASSERT_NE(field(&dialog, "details-work-title"), nullptr);
    EXPECT_EQ(field(&dialog, "details-work-title")->text(), "CTeX FAQ");
    EXPECT_TRUE(field(&dialog, "details-author")->text().isEmpty());
    // On save, spaces are trimmed and inner runs are collapsed to one.
    field(&dialog, "details-work-title")->setText("  CTeX  常见问题集 ");
    dialog.submit();
    ASSERT_TRUE(spinUntil([&] { return !dialog.busy(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(store->books[0].details, (BookDetails{{}, {}, {}, {}, QStringLiteral("CTeX 常见问题集")}));
    // The shelf title is untouched.
    EXPECT_EQ(store->books[0].title, "ctex-faq");
    auto reopened = await(AppStore::load(dir.path()));
    ASSERT_EQ(reopened->books.size(), 2);
    EXPECT_EQ(reopened->books[0].details.workTitle, "CTeX 常见问题集");
    EXPECT_EQ(reopened->books[0].title, "ctex-faq");

    // Without a title of its own the field is empty and hints at the shelf's.
    BookDetailsDialog other(store->books[1], *manager);
    EXPECT_TRUE(field(&other, "details-work-title")->text().isEmpty());
    EXPECT_EQ(field(&other, "details-work-title")->placeholderText(), "伤寒论");
}
