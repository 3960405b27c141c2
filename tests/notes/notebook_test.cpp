// A book's notebook: changes saved as they are made, undo of a removal,
// notes found again by the book file's fingerprint, an unreadable file kept
// aside, a failed write that leaves the file as it was.
#include "core/clock.h"
#include "core/digests.h"
#include "core/errors.h"
#include "core/files.h"
#include "notes/note_store.h"
#include "notes/notebook.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::TempFolder;

namespace {

// Two distinct fingerprints, so tests can show one book's notebook file is never touched by
// changes to the other.
const QString bookA = QString(64, QLatin1Char('a'));
const QString bookB = QString(64, QLatin1Char('b'));

// Builds an unsaved note whose end is start plus the passage length in UTF-16 units; id, times and
// fingerprint are left for add to fill, as the first test checks.
Note markOn(int page, const QString& passage, qsizetype start, NoteKind kind = NoteKind::Highlight)
{
    Note note;
    note.kind = kind;
    note.page = page;
    note.passage = passage;
    note.start = start;
    note.end = start + passage.size();
    return note;
}

// The notes of a book as a fresh start of the app finds them.
QList<Note> onDisk(const QString& profile, const QString& fingerprint)
{
    // A new NoteStore on the same folder shares no memory with the test's store, so only what was
    // written to the file comes back.
    auto store = std::make_shared<NoteStore>(profile);
    return await(Notebook::open(store, fingerprint))->notes();
}

QStringList idsOf(const QList<Note>& notes)
{
    QStringList ids;
    for (const Note& note : notes) ids.append(note.id);
    return ids;
}

// Each test gets an empty folder and a manual clock installed for the fixture's lifetime; dir is
// declared before store so its path exists when the store is built, and scopedClock refers to
// clock declared just above it.
class NotebookTest : public ::testing::Test {
protected:
    TempFolder dir;
    // The clock starts at 1765000000000000 microseconds, which notes record as createdMs
    // 1765000000000; each advanceMicros(1000) moves the recorded times by one millisecond.
    ManualClock clock{Timestamp::utc(1765000000000000)};
    ScopedClock scopedClock{clock};
    std::shared_ptr<NoteStore> store = std::make_shared<NoteStore>(dir.path());
};

} // namespace

TEST_F(NotebookTest, AddEditRemoveUndoAndEverythingIsThereAfterReopening)
{
    std::unique_ptr<Notebook> book = await(Notebook::open(store, bookA));
    EXPECT_TRUE(book->notes().isEmpty());
    EXPECT_TRUE(book->setAside().isEmpty());
    // From here the spy counts nine changed signals: three adds, setText, setColour, remove,
    // undoRemove, the second remove and the second setText; the final undoRemove has nothing
    // pending and emits none.
    QSignalSpy changes(book.get(), &Notebook::changed);

    const Note later = await(book->add(markOn(7, QStringLiteral("三人行"), 10)));
    clock.advanceMicros(1000);
    Note annotated = markOn(2, QStringLiteral("学而时习之"), 4, NoteKind::Annotation);
    annotated.text = QStringLiteral("时常温习");
    annotated = await(book->add(annotated));
    Note excerpt = markOn(2, QStringLiteral("有朋自远方来"), 20, NoteKind::Excerpt);
    excerpt.quoteCheck = QStringLiteral("verified");
    excerpt.interpretation = QStringLiteral("朋友远道而来。");
    excerpt = await(book->add(excerpt));
    EXPECT_EQ(later.fingerprint, bookA);
    EXPECT_EQ(later.createdMs, 1765000000000);
    EXPECT_EQ(annotated.createdMs, 1765000000001);
    // annotated and excerpt are both on page 2, at offsets 4 and 20, so they come before later,
    // which is on page 7.
    EXPECT_EQ(idsOf(book->notes()), QStringList({annotated.id, excerpt.id, later.id}));   // by page, then offset

    clock.advanceMicros(1000);
    // One millisecond on, setText moves updatedMs to 1765000000002 while createdMs stays at the
    // value set by add.
    await(book->setText(annotated.id, QStringLiteral("温故而知新")));
    await(book->setColour(excerpt.id, NoteColour::Green));
    EXPECT_EQ(book->note(annotated.id)->text, QStringLiteral("温故而知新"));
    EXPECT_EQ(book->note(annotated.id)->updatedMs, 1765000000002);
    EXPECT_EQ(book->note(annotated.id)->createdMs, 1765000000001);

    // Removed, then brought back with its id ("已删除 · 撤销").
    await(book->remove(excerpt.id));
    EXPECT_FALSE(book->note(excerpt.id).has_value());
    ASSERT_TRUE(book->removed().has_value());
    EXPECT_EQ(book->removed()->id, excerpt.id);
    // A fresh store already sees only two notes, so the removal was saved at once; undoRemove then
    // has to write the note back.
    EXPECT_EQ(onDisk(dir.path(), bookA).size(), 2);   // the removal itself was saved at once
    await(book->undoRemove());
    EXPECT_FALSE(book->removed().has_value());
    // The undone note returns with its green colour, so undo restores the note as it was when
    // removed, not as first added.
    EXPECT_EQ(book->note(excerpt.id)->colour, NoteColour::Green);

    // A removal the next change commits.
    await(book->remove(later.id));
    // Any other change commits the pending removal: removed() is cleared and the undoRemove that
    // follows has nothing to bring back.
    await(book->setText(excerpt.id, QStringLiteral("有朋")));
    EXPECT_FALSE(book->removed().has_value());
    await(book->undoRemove());
    EXPECT_FALSE(book->note(later.id).has_value());
    EXPECT_EQ(changes.count(), 9);   // one per change; the undo with nothing to bring back is none

    const QList<Note> reopened = onDisk(dir.path(), bookA);
    EXPECT_EQ(reopened, book->notes());
    EXPECT_EQ(idsOf(reopened), QStringList({annotated.id, excerpt.id}));
    // The notebook lives at notes/<fingerprint>.json under the profile folder, and the entries
    // check shows no other file remains after all these saves.
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("notes/%1.json").arg(bookA))));
    EXPECT_EQ(dir.entries(QStringLiteral("notes")), QStringList({bookA + QStringLiteral(".json")}));   // nothing left behind
}

TEST_F(NotebookTest, ARemovalCanBeCommittedAndUnknownNotesChangeNothing)
{
    std::unique_ptr<Notebook> book = await(Notebook::open(store, bookA));
    const Note note = await(book->add(markOn(1, QStringLiteral("序言"), 0)));
    await(book->remove(note.id));
    // commitRemoval drops the pending removal at once, so an undo afterwards leaves the notebook
    // empty.
    book->commitRemoval();
    EXPECT_FALSE(book->removed().has_value());
    await(book->undoRemove());
    EXPECT_TRUE(book->notes().isEmpty());

    // Changing an unknown id, removing one, or adding a note whose id already exists throws
    // FormatError, and the count on disk shows none of them was written.
    EXPECT_THROW(await(book->setText(QStringLiteral("nobody"), QStringLiteral("x"))), FormatError);
    EXPECT_THROW(await(book->remove(QStringLiteral("nobody"))), FormatError);
    const Note kept = await(book->add(markOn(1, QStringLiteral("序言"), 0)));
    EXPECT_THROW(await(book->add(kept)), FormatError);   // one id, one note
    EXPECT_EQ(onDisk(dir.path(), bookA).size(), 1);
}

TEST_F(NotebookTest, AnUnreadableFileIsMovedAsideAndReported)
{
    // The file is cut off inside the first note, so it does not parse; the other book's file is
    // not JSON at all.
    const QByteArray damaged("{\"format\":1,\"fingerprint\":\"" + bookA.toUtf8() + "\",\"notes\":[{\"id\":\"x\"");
    dir.write(QStringLiteral("notes/%1.json").arg(bookA), damaged);
    dir.write(QStringLiteral("notes/%1.json").arg(bookB), "not json at all");

    // The list of all notes reads around it and changes nothing.
    const AllNotes all = await(store->readAll());
    EXPECT_TRUE(all.notes.isEmpty());
    EXPECT_EQ(all.unreadable.size(), 2);

    std::unique_ptr<Notebook> book = await(Notebook::open(store, bookA));
    EXPECT_TRUE(book->notes().isEmpty());
    ASSERT_FALSE(book->setAside().isEmpty());
    // The aside path is the notebook path plus .unreadable- and a stamp from the test clock;
    // startsWith allows for more after the stamp, since a second file set aside at the same
    // instant needs a different name.
    EXPECT_TRUE(book->setAside().startsWith(dir.file(QStringLiteral("notes/%1.json.unreadable-20251206T054640000Z").arg(bookA))))
        << book->setAside().toStdString();
    EXPECT_EQ(files::readAll(book->setAside()), damaged);

    // A new notebook starts beside it; the file kept aside stays as it was.
    await(book->add(markOn(1, QStringLiteral("序言"), 0)));
    EXPECT_EQ(onDisk(dir.path(), bookA).size(), 1);
    EXPECT_EQ(files::readAll(book->setAside()), damaged);

    // Damaged again at the same instant: a second name, nothing written over.
    dir.write(QStringLiteral("notes/%1.json").arg(bookA), "[]");
    std::unique_ptr<Notebook> again = await(Notebook::open(store, bookA));
    EXPECT_NE(again->setAside(), book->setAside());
    EXPECT_EQ(files::readAll(again->setAside()), QByteArray("[]"));
    EXPECT_EQ(files::readAll(book->setAside()), damaged);
}

TEST_F(NotebookTest, NotesFollowTheBookFileThroughARenameAndASecondImport)
{
    dir.write(QStringLiteral("shelf/论语.txt"), QStringLiteral("学而时习之，不亦说乎？").toUtf8());
    // The fingerprint is the SHA-256 hex of the file's bytes, so a renamed file or a copy gives
    // the same fingerprint and finds the same notebook.
    const QString fingerprint = sha256HexOfFile(dir.file(QStringLiteral("shelf/论语.txt")));
    {
        std::unique_ptr<Notebook> book = await(Notebook::open(store, fingerprint));
        // The notebook is destroyed when this block ends, before the book file is renamed.
        await(book->add(markOn(1, QStringLiteral("学而时习之"), 0)));
    }
    files::rename(dir.file(QStringLiteral("shelf/论语.txt")), dir.file(QStringLiteral("shelf/论语（新版）.txt")));
    files::copyToNewFile(dir.file(QStringLiteral("shelf/论语（新版）.txt")), dir.file(QStringLiteral("again.txt")));
    for (const QString& name : {QStringLiteral("shelf/论语（新版）.txt"), QStringLiteral("again.txt")}) {
        const QString found = sha256HexOfFile(dir.file(name));
        const QList<Note> notes = onDisk(dir.path(), found);
        ASSERT_EQ(notes.size(), 1) << name.toStdString();
        EXPECT_EQ(notes[0].passage, QStringLiteral("学而时习之"));
    }
}

TEST_F(NotebookTest, AFailedWriteLeavesThePreviousFileAndIsReported)
{
    std::unique_ptr<Notebook> book = await(Notebook::open(store, bookA));
    const Note note = await(book->add(markOn(1, QStringLiteral("序言"), 0)));
    // The bytes saved after the add, kept to show the failed write below changes nothing on disk.
    const QByteArray before = files::readAll(store->pathFor(bookA));

    bool failing = true;
    // Writes for bookA fail only while failing is true; the lambda captures it by reference, so
    // clearing it later ends the fault.
    store->setFault([&failing](const QString& fingerprint) { return failing && fingerprint == bookA; });
    EXPECT_THROW(await(book->setText(note.id, QStringLiteral("未能保存"))), FileSystemError);
    EXPECT_EQ(files::readAll(store->pathFor(bookA)), before);
    // The failed save throws FileSystemError and leaves the file byte for byte as before, but
    // keeps the edit in memory, so the next successful save, here setColour, writes both changes.
    EXPECT_EQ(book->note(note.id)->text, QStringLiteral("未能保存"));   // kept in memory for the next save

    failing = false;
    await(book->setColour(note.id, NoteColour::Blue));
    const QList<Note> saved = onDisk(dir.path(), bookA);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].text, QStringLiteral("未能保存"));
    EXPECT_EQ(saved[0].colour, NoteColour::Blue);
}

TEST_F(NotebookTest, RemovingABooksNotesTakesOnlyItsFile)
{
    // Each notebook is a temporary dropped at the end of its statement, after its add has been
    // saved.
    await(await(Notebook::open(store, bookA))->add(markOn(1, QStringLiteral("序言"), 0)));
    await(await(Notebook::open(store, bookB))->add(markOn(1, QStringLiteral("序言"), 0)));
    // A set-aside file for bookA, which removeBook must leave in place while deleting only that
    // book's notebook file.
    dir.write(QStringLiteral("notes/%1.json.unreadable-20250101T000000000Z").arg(bookA), "kept");
    await(store->removeBook(bookA));
    EXPECT_EQ(dir.entries(QStringLiteral("notes")),
              QStringList({bookA + QStringLiteral(".json.unreadable-20250101T000000000Z"), bookB + QStringLiteral(".json")}));
    EXPECT_TRUE(onDisk(dir.path(), bookA).isEmpty());
    EXPECT_EQ(onDisk(dir.path(), bookB).size(), 1);
    // Removing a notebook that no longer exists succeeds; a name that is not a fingerprint, such
    // as one with a path part, is refused with FormatError.
    await(store->removeBook(bookA));   // nothing there: nothing to do
    EXPECT_THROW(await(store->removeBook(QStringLiteral("../library"))), FormatError);
}

TEST_F(NotebookTest, ReanchoringSavesTheNotesThatMoved)
{
    std::unique_ptr<Notebook> book = await(Notebook::open(store, bookA));
    const Note note = await(book->add(markOn(1, QStringLiteral("学而时习之"), 0)));
    // reanchor gets the book's text page by page; the passage is now found on the second page, so
    // the outcome is MovedPage and the note is saved under the same id with page 2.
    const QList<Reanchored> results =
        await(book->reanchor(QStringList{QStringLiteral("第一章"), QStringLiteral("学而时习之，不亦说乎？")}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].outcome, AnchorOutcome::MovedPage);
    const QList<Note> saved = onDisk(dir.path(), bookA);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].id, note.id);
    EXPECT_EQ(saved[0].page, 2);
}
