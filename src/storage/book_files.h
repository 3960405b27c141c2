#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace kelvora {

// Keeper of the book directory: every book on the shelf points at a verified
// copy stored as <directory>/<sha256>/<picked file name>. A copy is never
// overwritten or modified.
class BookFiles {
public:
    explicit BookFiles(QString directory);

    const QString& directory() const { return m_directory; }

    // Copies (or finds) the picked file and returns the copy's absolute path.
    // `expected` is the digest the file must have, or empty. Hashing and
    // copying run on a worker.
    QCoro::Task<QString> retain(QString path, QString expected) const;

private:
    QString m_directory;
};

} // namespace kelvora
