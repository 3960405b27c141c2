#pragma once

#include "notes/note.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kelvora {

// The notes of one book file as read from its notebook file.
struct NotebookReading {
    QList<Note> notes;        // as stored (reading order)
    // Where a notebook file that could not be read was moved; empty when
    // the file was read or there was none. Its notes are all still in it.
    QString setAside;
};

// Every notebook file of a profile, for the list of all notes.
struct AllNotes {
    QList<Note> notes;              // book by book, each in reading order
    QStringList unreadable;         // files that could not be read, left as they are
};

// The notebook files of one profile, one per book file, named by the
// file's fingerprint: "<profile>/notes/<sha256>.json". The blocking side,
// for workers; writes go through the store's write chains (NoteStore).
//
// A notebook file that cannot be read is never written over: reading it
// for a notebook moves it aside as "<name>.unreadable-<UTC time>" (all its
// notes stay in it) and the notebook starts empty.
class NoteFiles {
public:
    explicit NoteFiles(QString folder);

    const QString& folder() const { return m_folder; }
    static bool isFingerprint(const QString& text);   // 64 lower-case hex digits
    // The notebook file of a book file, or empty for a text that is not a fingerprint.
    QString pathFor(const QString& fingerprint) const;

    // A notebook file's content and how it is read back. A file holds a
    // format number, the fingerprint and the notes in reading order; decode
    // throws FormatError for anything else (another format, another book,
    // two notes of one id).
    static constexpr int format = 1;
    static QByteArray encode(const QString& fingerprint, QList<Note> notes);
    static QList<Note> decode(const QByteArray& bytes, const QString& fingerprint);

    // Reads a book's notebook for editing: no file is no notes; a file that
    // cannot be decoded is moved aside (and reported). Fails with
    // FileSystemError when the file cannot be read or moved at all, or the
    // fingerprint is not one.
    NotebookReading read(const QString& fingerprint) const;

    // Reads every notebook file without changing any.
    AllNotes readAll() const;

    // Removes a book's notebook file and what an interrupted write left of
    // it. Files set aside stay.
    void remove(const QString& fingerprint) const;

private:
    QString m_folder;
};

} // namespace kelvora
