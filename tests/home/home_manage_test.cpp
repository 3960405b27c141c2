// Book management and the settings pane reached from the home screen.
#include "books/book_management_dialog.h"
#include "ui/material_menu.h"
#include "settings/settings_pane.h"
#include "home/home_screen_fixture.h"
#include "notes/note_store.h"

#include <QCheckBox>
#include <QFileInfo>

using namespace kelvora;
using namespace kelvora::test;

namespace {

TEST_F(HomeScreenTest, TheBookMenuRenamesABookAndTheScreenFollows)
{
    // The book is opened first, so the test can check that the open book follows the rename.
    state().openBook(store->books[1]);
    settle();
    // Clicking the row's menu dots opens a popup menu for file_b.
    clickBook("file_b", BookRowDelegate::Part::Menu);
    auto* menu = qobject_cast<MaterialMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* rename = nullptr;
    for (QAction* action : menu->actions()) {
        // The entry is found by its visible text; if several entries match, the last one wins.
        if (action->text() == "重命名") rename = action;
    }
    ASSERT_NE(rename, nullptr);
    // Triggering the action directly does not close the popup, so the menu is closed by hand.
    rename->trigger();
    menu->close();
    settle();
    auto* dialog = app->findChild<BookManagementDialog*>("rename-book-dialog");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    dialog->findChild<QLineEdit*>("book-name")->setText("脾胃论（校注）");
    dialog->submit();
    // The dialog is gone once the rename has finished, so waiting for it to disappear marks
    // completion.
    waitUntil([&] { return app->findChild<BookManagementDialog*>("rename-book-dialog") == nullptr; });
    EXPECT_EQ(store->books[1].title, "脾胃论（校注）");
    ASSERT_TRUE(state().readingBook.has_value());
    EXPECT_EQ(state().readingBook->title, "脾胃论（校注）");
    // The store, the open book and the shelf model must all carry the new title.
    EXPECT_EQ(shelfModel().book(1).title, "脾胃论（校注）");
}

// A rename rewrites the stored turns; the recent list, whose entries did
// not change, opens each turn as it is stored now.
TEST_F(HomeScreenTest, ARecentEntryOpensItsTurnAsStoredNow)
{
    Turn turn;
    turn.question = QStringLiteral("脾胃何以为本？");
    turn.books = {store->books[1]};
    turn.blocks = {AnswerBlock{QStringLiteral("解读"), QStringLiteral("原文"),
                               Source{QStringLiteral("S1"), QStringLiteral("原文"), store->books[1], {1}}, false}};
    turn.costOperation = QStringLiteral("qa-7");
    store->history = {turn};
    Q_EMIT state().changed();
    settle();
    ASSERT_NE(find("recent-0"), nullptr);

    // Both copies of the title inside the stored turn change, while the question stays the same,
    // so the recent entry's label does not change.
    store->history[0].books[0].title = QStringLiteral("脾胃论（校注）");
    store->history[0].blocks[0].source.book.title = QStringLiteral("脾胃论（校注）");
    Q_EMIT state().changed();
    settle();
    // The click must open the turn as stored now, with the new title in both places.
    click("recent-0");
    ASSERT_TRUE(state().currentTurn.has_value());
    EXPECT_EQ(state().currentTurn->books[0].title, "脾胃论（校注）");
    EXPECT_EQ(state().currentTurn->blocks[0].source.book.title, "脾胃论（校注）");
}

TEST_F(HomeScreenTest, SettingsOpenAFreshPaneEachTime)
{
    click("settings");
    auto* pane = find<SettingsPane>("settings-pane");
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    auto* key = pane->findChild<QLineEdit*>("setting-" + ConnectionSettings::apiKey);
    key->setText("unsaved edit");
    // The existing edit is not saved.
    click("settings");   // leaves the pane: unsaved edits go
    EXPECT_EQ(app->findChild<SettingsPane*>("settings-pane"), nullptr);
    click("settings");
    pane = find<SettingsPane>("settings-pane");
    // A fresh pane reads the saved key "sk" from the fixture's config, not the discarded edit.
    EXPECT_EQ(pane->findChild<QLineEdit*>("setting-" + ConnectionSettings::apiKey)->text(), "sk");
}

} // namespace

namespace {

// Deleting a book keeps its notes unless the user asks for them to go too.
TEST_F(HomeScreenTest, DeletingABookAsksWhetherItsNotesGoToo)
{
    // Each book gets its own fingerprint, and its notes are filed under it.
    const QStringList fingerprints{QString(64, u'a'), QString(64, u'b')};
    NoteStore notes(dir.path());
    for (int i = 0; i < 2; ++i) {
        store->books[i].fingerprint = fingerprints[i];
        // The fake knowledge base is given one file for each of the first two books.
        cloud.knowledge.files.append({store->books[i].id, store->books[i].title + ".pdf", 9, {}});
        Note note;
        note.id = newNoteId();
        note.passage = QStringLiteral("太阳之为病，脉浮，头项强痛而恶寒。");
        // One note is written per book and checked on disk before any deletion.
        await(notes.write(fingerprints[i], {note}));
        ASSERT_TRUE(QFileInfo::exists(notes.pathFor(fingerprints[i])));
    }
    // Drives the row's menu, the delete entry and the delete dialog, choosing whether the notes go
    // too.
    const auto deleteBook = [this](const QString& id, bool withNotes) {
        clickBook(id, BookRowDelegate::Part::Menu);
        auto* menu = qobject_cast<MaterialMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text() == "删除书籍") action->trigger();
        }
        menu->close();
        settle();
        auto* dialog = app->findChild<BookManagementDialog*>("delete-book-dialog");
        ASSERT_NE(dialog, nullptr);
        auto* box = dialog->findChild<QCheckBox*>("delete-notes");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "同时删除这本书的笔记和摘录");
        // The notes are kept unless the box is ticked.
        EXPECT_FALSE(box->isChecked());   // kept unless asked
        box->setChecked(withNotes);
        dialog->submit();
        waitUntil([&] { return app->findChild<BookManagementDialog*>("delete-book-dialog") == nullptr; });
    };

    deleteBook("file_a", false);
    // Waiting for the note store to go idle lets any pending removal finish before the kept file
    // is checked.
    await(notes.idle());
    EXPECT_TRUE(QFileInfo::exists(notes.pathFor(fingerprints[0])));
    deleteBook("file_b", true);
    // With the box ticked, the notes file is removed without blocking the test's flow, so the test
    // waits until it is gone.
    waitUntil([&] { return !QFileInfo::exists(notes.pathFor(fingerprints[1])); });
    // Deleting two of the three books leaves one on the shelf.
    EXPECT_EQ(store->books.size(), 1);
}

} // namespace
