#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Synchronous file operations with errno-based failures (FileSystemError).
// They block: call them on a worker, never on the UI thread.
namespace kelvora::files {

bool exists(const QString& path);
void ensureDirectory(const QString& path);             // creates missing parents
QByteArray readAll(const QString& path);
void removeIfExists(const QString& path);
void syncDirectoryOf(const QString& path);

// Writes `content` to `temporary` (replacing it), flushes it to disk, renames
// it over `target` and flushes the folder. On any failure the temporary file
// is removed and `target` is untouched.
void writeAtomically(const QString& target, const QString& temporary, const QByteArray& content);

// Copies `from` to the new file `to` (which must not exist yet) and flushes
// the copy to disk. A partial copy is removed on failure.
void copyToNewFile(const QString& from, const QString& to);

// The same, for content given as pieces written in order with writev (large
// files made of many records need no joined copy).
void writeAtomically(const QString& target, const QString& temporary, const QList<QByteArray>& pieces);

// Creates the new file `path` with `content` and flushes it to disk.
void writeNewFile(const QString& path, const QByteArray& content);

// Renames `from` over `to` and flushes the folder.
void renameDurably(const QString& from, const QString& to);

QString absolute(const QString& path);

} // namespace kelvora::files
