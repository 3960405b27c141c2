#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace kelvora::files {

// Something other than a plain file where one was expected: a symbolic link,
// a folder, a device.
class NotAPlainFile : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};

// A plain file opened for reading at any offset. Each read names its own
// position, so several threads may read one opened file at once without a
// shared seek position. Blocks: use it on a worker.
class PositionalFile {
public:
    // Opens `path`, never through a symbolic link. Nothing when no file is
    // there; NotAPlainFile for a link, folder or device; FileSystemError for
    // any other failure.
    static std::unique_ptr<PositionalFile> open(const QString& path);
    ~PositionalFile();
    PositionalFile(const PositionalFile&) = delete;
    PositionalFile& operator=(const PositionalFile&) = delete;

    // The file's length when it was opened.
    quint64 size() const { return m_size; }
    // `length` bytes from `offset`, fewer only where the file ends: at the
    // length it had when opened, or earlier if it has been cut short since.
    QByteArray readAt(quint64 offset, quint64 length) const;

private:
    PositionalFile(int descriptor, quint64 size, QString path);

    int m_descriptor = -1;
    quint64 m_size = 0;
    QString m_path;
};

} // namespace kelvora::files
