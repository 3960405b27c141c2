#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// Synchronous file operations with errno-based failures (FileSystemError).
// They block: call them on a worker, never on the UI thread.
namespace kelvora::files {

bool exists(const QString& path);
void ensureDirectory(const QString& path);             // creates missing parents
QByteArray readAll(const QString& path);
// Writes all of `content` to the open descriptor `fd`, going on after short
// writes and interruptions; a failure names `path`.
void writeFully(int fd, const QByteArray& content, const QString& path);
void removeIfExists(const QString& path);
void syncDirectoryOf(const QString& path);

// Writes `content` to `temporary`, flushes it to disk, renames it over
// `target` and flushes the folder. Whatever was at `temporary` (a leftover, a
// link) is unlinked first and the file is created exclusively, so a link is
// never followed. On any failure the temporary file this call created is
// removed and `target` is untouched.
void writeAtomically(const QString& target, const QString& temporary, const QByteArray& content);

// The same, for content given as pieces written in order with writev (large
// files made of many records need no joined copy).
void writeAtomically(const QString& target, const QString& temporary, const QList<QByteArray>& pieces);

// The file a replacement took the name from, still referenced. Its blocks
// and cached pages are given back when the last reference goes, which for a
// file of megabytes takes longer than the rename itself (a 6.5 MB ledger:
// ~2.5 ms of a ~9 ms write); holding it lets a writer answer first and give
// it back afterwards. Nothing on disk depends on it: the new content is
// already durable under the name, and a crash before release leaves the
// orphan to the file system's own clean-up at the next mount.
class ReplacedFile {
public:
    ReplacedFile() = default;
    ~ReplacedFile() { release(); }
    ReplacedFile(ReplacedFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    ReplacedFile& operator=(ReplacedFile&& other) noexcept;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    bool held() const { return m_fd >= 0; }
    void release();

private:
    friend void writeAtomically(const QString&, const QString&, const QList<QByteArray>&, ReplacedFile*);
    int m_fd = -1;
};

// The same, keeping the file that had the name in `replaced` (when there was
// one) instead of releasing it during the rename.
void writeAtomically(const QString& target, const QString& temporary, const QList<QByteArray>& pieces,
                     ReplacedFile* replaced);

// Copies `from` to the new file `to` (which must not exist yet) and flushes
// the copy to disk. A partial copy is removed on failure.
void copyToNewFile(const QString& from, const QString& to);

// Copies `from` to a new file under the first name `candidate(0)`,
// `candidate(1)`, ... that nobody holds (each created exclusively, links not
// followed), flushes it and returns its name. On failure only the file this
// call created is removed.
QString copyToFreshFile(const QString& from, const std::function<QString(qint64 attempt)>& candidate);

// What `path` itself is, without following a link: a symbolic link, a
// regular file, a folder.
bool isLink(const QString& path);
bool isPlainFile(const QString& path);
bool isPlainFolder(const QString& path);

// Creates the new file `path` with `content` and flushes it to disk.
void writeNewFile(const QString& path, const QByteArray& content);

// Renames `from` over `to` (without flushing the folder).
void rename(const QString& from, const QString& to);

// Renames `from` over `to` and flushes the folder.
void renameDurably(const QString& from, const QString& to);

QString absolute(const QString& path);

} // namespace kelvora::files
