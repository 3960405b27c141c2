#pragma once

#include "core/write_chain.h"
#include "notes/note_files.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

namespace kelvora {

// The reader's notes of one profile, for the UI thread: every file access
// runs on a worker. Each book file's notebook has its own write chain, so
// its writes replace the file atomically ("<sha256>.json.tmp" renamed over
// it), one at a time, in call order; the last write's content wins and a
// failed write leaves the previous file as it was.
//
// Notebook files outlive their book on the shelf (a book removed and added
// again finds its notes); removeBook drops them when asked to.
class NoteStore {
public:
    static inline const QString folderName = QStringLiteral("notes");

    explicit NoteStore(const QString& profileDirectory);   // touches no file
    ~NoteStore();   // waits for issued writes (tasks still waiting keep their chain)
    NoteStore(const NoteStore&) = delete;
    NoteStore& operator=(const NoteStore&) = delete;

    const QString& folder() const { return m_files->folder(); }
    QString pathFor(const QString& fingerprint) const { return m_files->pathFor(fingerprint); }
    // The blocking side, shared with workers (a worker still running when
    // the profile closes touches nothing freed).
    const std::shared_ptr<NoteFiles>& files() const { return m_files; }

    // NoteFiles::read on a worker, after the writes issued for this book.
    QCoro::Task<NotebookReading> read(QString fingerprint);
    // Every notebook of the profile ("全部笔记"), after every write issued.
    QCoro::Task<AllNotes> readAll();

    // Replaces the book's notebook file with `notes` (encoded on the
    // worker). Completes once the file is in place; fails, leaving the
    // previous file intact, when the write fails.
    QCoro::Task<void> write(QString fingerprint, QList<Note> notes);

    // Removes the book's notebook file once the writes issued before have
    // finished (files set aside stay).
    QCoro::Task<void> removeBook(QString fingerprint);

    // Completes when every write issued so far has finished.
    QCoro::Task<void> idle();

    // Tests: asked as each write is queued, with the book's fingerprint;
    // true fails that write as a failed disk write would.
    void setFault(std::function<bool(const QString& fingerprint)> fault) { m_fault = std::move(fault); }

private:
    std::shared_ptr<WriteChain> chainFor(const QString& fingerprint);

    std::shared_ptr<NoteFiles> m_files;
    std::function<bool(const QString&)> m_fault;
    // Shared with the tasks that wait on them, which may outlast the store.
    std::map<QString, std::shared_ptr<WriteChain>> m_chains;
};

} // namespace kelvora
