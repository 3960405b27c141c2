#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

// Writing a file the user asked for (an export) the way a saved document is
// written: through a temporary of our own beside it, flushed and renamed over
// the target, so a cut write never leaves a half file under the user's name.
// The temporary's name cannot collide with a user's file: a leading dot, our
// prefix and a random part (".kelvora-export-0123456789abcdef.part"). Blocks:
// call on a worker.
namespace kelvora::saved_document {

// Whether `fileName` (a name, no folder) has the exact form of our temporaries.
bool isTemporaryName(const QString& fileName);

// Puts `content` into the open temporary `fd` (named `temporary`). Tests
// replace it to fail midway; the default writes it whole.
using ContentWriter = std::function<void(int fd, const QByteArray& content, const QString& temporary)>;

// Writes `content` to `target`. A new file gets the mode any new file gets
// under the user's umask; a file replaced keeps its mode. On failure the
// temporary is removed and `target` is untouched (FileSystemError).
void write(const QString& target, const QByteArray& content, const ContentWriter& writeContent = {});

// Removes from `folder` the temporaries of earlier writes that were cut
// (the process ended midway): only plain files of this user with our exact
// name form, untouched for an hour before `now`, so a write still running is
// left alone and a user's file never goes. Answers how many were removed;
// never throws.
int removeStaleTemporaries(const QString& folder, const QDateTime& now);

} // namespace kelvora::saved_document
