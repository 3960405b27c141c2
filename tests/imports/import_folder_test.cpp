// The import pane's file dialog opens where books were last picked.
#include "imports/import_controller.h"
#include "imports/import_pane.h"
#include "platform/qt_translations.h"
#include "storage/app_store.h"
#include "support/screen_helpers.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Finds the file dialog that the system picker opens without handing it back, by scanning the
// visible top-level widgets; it returns null until one shows, which lets the spin below poll it.
QFileDialog* openFileDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog != nullptr && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Files the replacement picker hands back on its next call; it is set just before the pane's
// button is clicked.
QStringList nextFolderPick;

// Stands in for the system dialog: it ignores the parent and returns nextFolderPick at once, so
// the pane's pick path runs with no window.
QCoro::Task<QStringList> answerFolderPick(QWidget*) { co_return nextFolderPick; }

} // namespace

TEST(ImportFolder, TheFileDialogOpensInTheLastFolderUsedElseHome)
{
    TempFolder profile;
    TempFolder books;
    std::unique_ptr<AppStore> store = await(AppStore::load(profile.path()));
    auto controller = ImportController::create(*store);
    ImportPane pane(controller, [](const QString&) {});
    pane.show();
    installQtTranslations();   // as at start-up: the dialog's own words in Chinese

    // The first pass runs with no folder saved and expects the home folder. Its last step saves
    // books.path(), so the second pass expects the dialog to open there.
    for (const QString& expected : {QDir::homePath(), books.path()}) {
        QCoro::Task<QStringList> picking = ImportPane::systemFilePicker(&pane);
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (dialog = openFileDialog()) != nullptr; }));
        EXPECT_EQ(dialog->directory().absolutePath(), QDir(expected).absolutePath());
        saveScreenshot(dialog, expected == books.path() ? QStringLiteral("file-dialog-last-folder") : QStringLiteral("file-dialog-home"));
        // Rejecting ends the pick with an empty list, and the pick is awaited so the coroutine is
        // finished before the next pass opens another dialog.
        dialog->reject();
        EXPECT_TRUE(await(std::move(picking)).isEmpty());
        await(store->ui.setLastFolder(books.path()));
    }
    // A pick through the pane moves the folder on to where the books were.
    TempFolder other;
    other.write("a.txt", "正文");
    // filePicker() is assigned through the reference it returns; the saved picker is put back
    // after the pick, so any later dialog is the real one again.
    const ImportPane::FilePicker saved = ImportPane::filePicker();
    ImportPane::filePicker() = &answerFolderPick;
    nextFolderPick = {other.file("a.txt")};
    auto* pick = pane.findChild<QAbstractButton*>(QStringLiteral("pick-files"));
    ASSERT_NE(pick, nullptr);
    pick->click();
    // The folder moves on as soon as the pick returns, before the cost confirmation, so it changes
    // even though that confirmation is then declined.
    ASSERT_TRUE(spinUntil([&] { return store->ui.lastFolder() == other.path(); }));
    ImportPane::filePicker() = saved;
    // The cost confirmation follows the pick: declined, nothing is added.
    QPointer<QDialog> confirmation;
    // The confirmation is taken as any visible top-level QDialog. A QPointer holds it because
    // rejecting may destroy it, and the wait after the rejection accepts either a null pointer or
    // a hidden dialog.
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) confirmation = d;
        }
        return !confirmation.isNull();
    }));
    confirmation->reject();
    ASSERT_TRUE(spinUntil([&] { return confirmation.isNull() || !confirmation->isVisible(); }));
    // idle() lets the pending ui writes finish first, so the setLastFolder that follows is the
    // last write, and books.path() is the folder that ends up saved.
    await(store->ui.idle());
    await(store->ui.setLastFolder(books.path()));

    // Kept in the profile for the next run.
    std::unique_ptr<AppStore> reopened = await(AppStore::load(profile.path()));
    // A second load reads the profile from disk, so this checks what was written rather than the
    // first store's memory.
    EXPECT_EQ(reopened->ui.startFolder(), books.path());
}
