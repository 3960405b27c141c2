/*
 * Converts an EPUB to its Markdown text in a temporary file. It returns a shared owner holding the
 * path, the byte size and the Base64 MD5, and the owner's destructor deletes the file. Each
 * failure after the file is created removes the file before throwing, so a failed call leaves none
 * behind.
 */
#include "imports/epub_upload.h"

#include "booktext/epub_book.h"
#include "core/digests.h"
#include "core/errors.h"
#include "core/file_names.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace kelvora {

EpubUploadText::~EpubUploadText() { QFile::remove(m_path); }

std::shared_ptr<const EpubUploadText> makeEpubUploadText(QString epubPath)
{
    const QByteArray markdown = readEpub(epubPath).bookMarkdown().toUtf8();
    // QTemporaryFile makes the file readable by its owner only. It is kept
    // past this object (which lives on the worker): the result removes it.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/kelvora-upload-XXXXXX.md"));
    file.setAutoRemove(false);
    if (!file.open()) throw FileSystemError(QStringLiteral("cannot create the upload text: ") + file.errorString());
    const QString path = file.fileName();
    // A short write or failed flush counts as failure, so the recorded size matches the bytes on
    // disk.
    const bool written = file.write(markdown) == markdown.size() && file.flush();
    file.close();
    if (!written) {
        QFile::remove(path);
        throw FileSystemError(QStringLiteral("cannot write the upload text: ") + path);
    }
    QString md5;
    try {
        md5 = md5Base64OfFile(path);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    return std::make_shared<const EpubUploadText>(path, markdown.size(), md5);
}

QString uploadExtensionOf(const QString& bookPath)
{
    return fileNames::isEpub(bookPath) ? QStringLiteral("md") : fileNames::extensionOf(bookPath);
}

} // namespace kelvora
