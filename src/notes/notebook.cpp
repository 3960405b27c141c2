/*
 * Holds a book's notes, sorted by readsBefore, and keeps them in step with the NoteStore. open()
 * reads through the store and passes the notes to the constructor, which stamps and sorts them.
 * Each change edits m_notes in place, emits changed(), then awaits save(), which writes a full
 * copy. Every change except remove also clears m_removed. remove() parks its note there until
 * undoRemove() reinserts it or commitRemoval() drops it.
 */
#include "notes/notebook.h"

#include "core/clock.h"
#include "core/errors.h"
#include "notes/note_store.h"

#include <algorithm>

namespace kelvora {
namespace {

qint64 nowMs() { return appClock().now().millisSinceEpoch(); }

FormatError unknownNote(const QString& id) { return FormatError(QStringLiteral("no note of id %1").arg(id)); }

} // namespace

QCoro::Task<std::unique_ptr<Notebook>> Notebook::open(std::shared_ptr<NoteStore> store, QString fingerprint)
{
    NotebookReading reading = co_await store->read(fingerprint);
    co_return std::make_unique<Notebook>(std::move(store), std::move(fingerprint), std::move(reading.notes),
                                         std::move(reading.setAside));
}

Notebook::Notebook(std::shared_ptr<NoteStore> store, QString fingerprint, QList<Note> notes, QString setAside)
    : m_store(std::move(store)), m_fingerprint(std::move(fingerprint)), m_notes(std::move(notes)), m_setAside(std::move(setAside))
{
    // Every note kept here carries this notebook's fingerprint, whatever the store returned.
    for (Note& note : m_notes) note.fingerprint = m_fingerprint;
    // The sort is stable, so notes that readsBefore ranks equal keep the order the store gave
    // them.
    std::stable_sort(m_notes.begin(), m_notes.end(), &readsBefore);
}

std::optional<Note> Notebook::note(const QString& id) const
{
    const qsizetype at = indexOf(id);
    if (at < 0) return std::nullopt;
    return m_notes[at];
}

QList<Note> Notebook::notesOnPage(int page) const
{
    QList<Note> out;
    for (const Note& note : m_notes) {
        if (note.page == page) out.append(note);
    }
    return out;
}

qsizetype Notebook::indexOf(const QString& id) const
{
    for (qsizetype i = 0; i < m_notes.size(); ++i) {
        if (m_notes[i].id == id) return i;
    }
    return -1;
}

void Notebook::insertInOrder(Note note)
{
    // upper_bound places the note after any note it ties with, so the list stays sorted without a
    // full re-sort.
    const auto at = std::upper_bound(m_notes.begin(), m_notes.end(), note, &readsBefore);
    m_notes.insert(at, std::move(note));
}

QCoro::Task<void> Notebook::save()
{
    // Everything the write needs is taken now: the notebook may be gone by
    // the time the write completes.
    std::shared_ptr<NoteStore> store = m_store;
    QString fingerprint = m_fingerprint;
    QList<Note> snapshot = m_notes;
    co_await store->write(std::move(fingerprint), std::move(snapshot));
}

QCoro::Task<Note> Notebook::add(Note note)
{
    if (note.id.isEmpty()) note.id = newNoteId();
    // The check runs after a fresh id is drawn, so a caller's id and a generated id must both be
    // new.
    if (indexOf(note.id) >= 0) throw FormatError(QStringLiteral("a note of id %1 is already there").arg(note.id));
    note.fingerprint = m_fingerprint;
    note.createdMs = nowMs();
    note.updatedMs = note.createdMs;
    m_removed.reset();
    insertInOrder(note);
    Q_EMIT changed();
    co_await save();
    co_return note;
}

QCoro::Task<void> Notebook::setText(QString id, QString text)
{
    const qsizetype at = indexOf(id);
    if (at < 0) throw unknownNote(id);
    m_notes[at].text = std::move(text);
    m_notes[at].updatedMs = nowMs();
    m_removed.reset();
    Q_EMIT changed();
    co_await save();
}

QCoro::Task<void> Notebook::setColour(QString id, NoteColour colour)
{
    const qsizetype at = indexOf(id);
    if (at < 0) throw unknownNote(id);
    m_notes[at].colour = colour;
    m_notes[at].updatedMs = nowMs();
    m_removed.reset();
    Q_EMIT changed();
    co_await save();
}

QCoro::Task<void> Notebook::remove(QString id)
{
    const qsizetype at = indexOf(id);
    if (at < 0) throw unknownNote(id);
    // takeAt drops the note from the list and hands it over whole, so undo restores its id and all
    // its fields.
    m_removed = m_notes.takeAt(at);
    Q_EMIT changed();
    co_await save();
}

QCoro::Task<void> Notebook::undoRemove()
{
    if (!m_removed) co_return;
    Note note = std::move(*m_removed);
    m_removed.reset();
    insertInOrder(std::move(note));
    Q_EMIT changed();
    co_await save();
}

void Notebook::commitRemoval()
{
    if (!m_removed) return;
    m_removed.reset();
    Q_EMIT changed();
}

QCoro::Task<QList<Reanchored>> Notebook::reanchor(QStringList pages)
{
    QList<Reanchored> results = reanchorNotes(m_notes, pages);
    const qint64 now = nowMs();
    QList<Note> notes;
    bool moved = false;
    for (qsizetype i = 0; i < results.size(); ++i) {
        // reanchorNotes returns one result per note in the same order, so index i pairs each
        // result with its old note. Only a changed note gets a new update time.
        if (results[i].note != m_notes[i]) {
            results[i].note.updatedMs = now;
            moved = true;
        }
        notes.append(results[i].note);
    }
    // When every note came back unchanged, nothing is reordered, signalled or saved.
    if (!moved) co_return results;
    // A note that changed page or offset may now belong elsewhere in the order.
    std::stable_sort(notes.begin(), notes.end(), &readsBefore);
    m_notes = std::move(notes);
    m_removed.reset();
    Q_EMIT changed();
    co_await save();
    co_return results;
}

} // namespace kelvora
