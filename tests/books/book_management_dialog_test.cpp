/*
 * Drives BookManagementDialog through a real BookManager built on a one-book profile and a fake
 * cloud, and checks what the rename and delete modes show and how each ends. The fixture passes
 * two ManualTimers to the manager. `deadlines` goes to every ImportApi so that a request the fake
 * never answers can be timed out when the test chooses. `pauses` covers the manager's waits. Each
 * test opens a dialog, types, presses keys or clicks, then spins the event loop until busy()
 * clears or `finished` fires, and reads labels by object name.
 */
#include "books/book_management_dialog.h"
#include "books/book_manager.h"
#include "ui/soft_button.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_cloud.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

class BookManagementDialogTest : public ::testing::Test {
protected:
    // `endpoints` is built from `cloud.server` in the initializer list, which works because
    // `cloud` is declared before it and so is constructed first.
    BookManagementDialogTest() : endpoints(endpointsFor(cloud.server))
    {
        store = await(AppStore::load(dir.path()));
        book = Book{"file_a", "伤寒论", "/books/a.pdf", Book::importedColor, {}, "kb-1"};
        store->books = {book};
        store->settings = {{ConnectionSettings::apiKey, "sk"}, {ConnectionSettings::baseUrl, cloud.modelUrl()},
                           {ConnectionSettings::knowledgeBaseId, "kb-1"}};
        // The fake knowledge base holds a file under the book's id, so a delete from the dialog
        // has a cloud file to remove.
        cloud.knowledge.files.append({book.id, "伤寒论.pdf", 9, {}});
        // Every ImportApi the manager creates shares `deadlines`, so request timeouts fire only
        // when the test expires them.
        manager = std::make_unique<BookManager>(
            *store, [this](const ConnectionSettings& s) { return std::make_unique<ImportApi>(s, deadlines); }, pauses);
    }

    std::unique_ptr<BookManagementDialog> open(bool remove)
    {
        auto dialog = std::make_unique<BookManagementDialog>(book, remove, *manager);
        dialog->open();
        return dialog;
    }

    // Returns empty for a missing or hidden label, so an empty result also means "not shown". It
    // prefers the label's `plainText` property when set, so tests compare the unformatted wording.
    static QString text(QWidget* dialog, const char* name)
    {
        auto* label = dialog->findChild<QLabel*>(name);
        if (!label || !label->isVisible()) return {};
        const QVariant plain = label->property("plainText");
        return plain.isValid() ? plain.toString() : label->text();
    }

    static SoftButton* button(QWidget* dialog, const char* name) { return dialog->findChild<SoftButton*>(name); }

    FakeCloud cloud;
    ScopedEndpoints endpoints;
    TempFolder dir;
    std::unique_ptr<AppStore> store;
    ManualTimers deadlines;
    ManualTimers pauses;
    Book book;
    std::unique_ptr<BookManager> manager;
};

TEST_F(BookManagementDialogTest, RenameShowsItsTextsAndSubmitsWithEnter)
{
    auto dialog = open(false);
    EXPECT_EQ(text(dialog.get(), "manage-heading"), "给书籍换个名字");
    EXPECT_EQ(text(dialog.get(), "manage-text"), "书架与历史出处会同步更新，本地文件名保持不变。");
    auto* name = dialog->findChild<QLineEdit*>("book-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "伤寒论");
    EXPECT_EQ(name->placeholderText(), "书籍名称");
    EXPECT_EQ(name->maxLength(), 80);
    EXPECT_EQ(button(dialog.get(), "manage-submit")->text(), "保存名称");
    EXPECT_EQ(button(dialog.get(), "manage-cancel")->text(), "取消");

    // A name of spaces is trimmed to nothing and refused with the length reason. The dialog shows
    // the reason and stays open.
    name->setText("   ");
    QTest::keyClick(name, Qt::Key_Return);
    // Submitting is asynchronous even when the manager refuses, so the test waits for busy() to
    // clear before reading the error.
    ASSERT_TRUE(spinUntil([&] { return !dialog->busy(); }));
    EXPECT_EQ(text(dialog.get(), "manage-error"), BookManager::titleLength);
    EXPECT_TRUE(dialog->isVisible());

    name->setText("伤寒杂病论");
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QTest::keyClick(name, Qt::Key_Return);
    // Waits up to 10 s for the dialog to close after a successful rename.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.first().first().toInt(), QDialog::Accepted);
    EXPECT_EQ(store->books[0].title, "伤寒杂病论");
}

TEST_F(BookManagementDialogTest, DeleteShowsItsTextsAndCannotBeClosedWhileBusy)
{
    auto dialog = open(true);
    EXPECT_EQ(text(dialog.get(), "manage-heading"), "删除这本书？");
    EXPECT_EQ(text(dialog.get(), "manage-title"), "《伤寒论》");
    EXPECT_EQ(text(dialog.get(), "manage-text"),
              "将删除书架记录、涉及这本书的整条历史问答、解析记录，以及百炼中的源文件。云端引用该文件的索引也会失效。"
              "\n\n本地原始文件会保留。删除后如需继续问答，需要重新添加。");
    EXPECT_EQ(button(dialog.get(), "manage-submit")->text(), "确认删除");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("book-name"), nullptr);

    // A deadline fault makes the fake leave the file delete unanswered, which keeps the dialog
    // busy until the test expires `deadlines`.
    cloud.knowledge.fault(BookManager::fileDeletePath, KbFault::deadline());
    dialog->submit();
    EXPECT_TRUE(dialog->busy());
    EXPECT_EQ(text(dialog.get(), "manage-busy"), "正在处理，请稍候…");
    EXPECT_FALSE(button(dialog.get(), "manage-submit")->hasAction());
    EXPECT_FALSE(button(dialog.get(), "manage-cancel")->hasAction());
    // While busy, neither Escape nor close() hides the dialog, and both buttons have lost their
    // actions.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());

    // The request times out: a failure that is not the user's own sentence.
    ASSERT_TRUE(spinUntil([&] { return cloud.knowledge.silences > 0 && deadlines.pending() > 0; }));
    // Expiring the pending deadline makes the request time out. The dialog then shows its generic
    // fallbackError, hides the busy text and leaves the shelf untouched.
    deadlines.expireAll();
    ASSERT_TRUE(spinUntil([&] { return !dialog->busy(); }));
    EXPECT_EQ(text(dialog.get(), "manage-error"), BookManagementDialog::fallbackError);
    EXPECT_EQ(text(dialog.get(), "manage-busy"), "");
    EXPECT_EQ(store->books.size(), 1);

    // The second submit runs with no fault set again and succeeds. The cloud file is deleted
    // exactly once.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    button(dialog.get(), "manage-submit")->click();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.first().first().toInt(), QDialog::Accepted);
    EXPECT_TRUE(store->books.isEmpty());
    EXPECT_EQ(cloud.knowledge.fileDeletes.value("file_a"), 1);
}

TEST_F(BookManagementDialogTest, CancelClosesWithFalse)
{
    auto dialog = open(true);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    button(dialog.get(), "manage-cancel")->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), QDialog::Rejected);
    EXPECT_EQ(store->books.size(), 1);
    // Cancelling closes at once with Rejected and sends no request at all.
    EXPECT_TRUE(cloud.server.requests().isEmpty());
}

TEST_F(BookManagementDialogTest, Screenshots)
{
    // Runs only when the environment variable names a folder. The rename picture is taken after an
    // empty submit, so its error line is visible.
    const QString folder = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (folder.isEmpty()) GTEST_SKIP() << "KELVORA_SCREENSHOTS names the folder for the pictures";
    auto remove = open(true);
    remove->adjustSize();
    remove->grab().save(folder + "/dialog-delete.png");
    auto rename = open(false);
    rename->findChild<QLineEdit*>("book-name")->setText("");
    rename->submit();
    ASSERT_TRUE(spinUntil([&] { return !rename->busy(); }));
    rename->adjustSize();
    rename->grab().save(folder + "/dialog-rename.png");
}

} // namespace
