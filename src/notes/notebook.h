#pragma once

#include "notes/note.h"
#include "notes/reanchoring.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kelvora {

class NoteStore;

// The notes of one book file while the reader shows it. Every change is
// made in memory at once (changed() follows) and saved at once: the task a
// change returns completes when the notebook file holding the change is in
// place ("acknowledged"), and fails when that write failed (the change stays
// in memory and goes out with the next save).
//
// A removed note can be brought back, with its id, until the next change or
// an explicit commitRemoval ("已删除 · 撤销").
class Notebook : public QObject {
    Q_OBJECT

public:
    // Reads the book's notebook on a worker. A file that cannot be read is
    // moved aside and the notebook starts empty; setAside() tells where it went.
    static QCoro::Task<std::unique_ptr<Notebook>> open(std::shared_ptr<NoteStore> store, QString fingerprint);

    Notebook(std::shared_ptr<NoteStore> store, QString fingerprint, QList<Note> notes, QString setAside = {});

    const QString& fingerprint() const { return m_fingerprint; }
    // Where an unreadable notebook file was moved when this one was opened
    // (its notes are all in it); empty when there was none.
    const QString& setAside() const { return m_setAside; }

    const QList<Note>& notes() const { return m_notes; }   // by page, then by offset
    std::optional<Note> note(const QString& id) const;
    QList<Note> notesOnPage(int page) const;

    // Adds a note: a fresh id when it has none, this book's fingerprint,
    // created and updated now. Returns the note as kept. Fails with
    // FormatError for an id the notebook already holds.
    QCoro::Task<Note> add(Note note);
    // The reader's words and the colour of a note; the update time moves.
    // An unknown id fails with FormatError and changes nothing.
    QCoro::Task<void> setText(QString id, QString text);
    QCoro::Task<void> setColour(QString id, NoteColour colour);

    // Removes a note and keeps it for undo.
    QCoro::Task<void> remove(QString id);
    // The note that undo would bring back.
    const std::optional<Note>& removed() const { return m_removed; }
    // Brings the removed note back as it was; nothing when there is none.
    QCoro::Task<void> undoRemove();
    // Forgets the removed note (the notice was dismissed).
    void commitRemoval();

    // Anchors every note again in the book's current page texts (page 1
    // first) and saves when any note changed; returns each note as it
    // became and what happened to it.
    QCoro::Task<QList<Reanchored>> reanchor(QStringList pages);

Q_SIGNALS:
    void changed();

private:
    qsizetype indexOf(const QString& id) const;
    void insertInOrder(Note note);
    QCoro::Task<void> save();

    std::shared_ptr<NoteStore> m_store;
    QString m_fingerprint;
    QList<Note> m_notes;
    QString m_setAside;
    std::optional<Note> m_removed;
};

} // namespace kelvora
