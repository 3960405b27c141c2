#pragma once

#include <QString>

#include <memory>

namespace kelvora {

// What the knowledge base is sent for an EPUB book: not the archive, which
// the provider may not parse as the app reads it, but the book's Markdown
// (chapter titles as headings, in spine order), so the provider, the
// stand-in and the app's own checks all work from one text. The book keeps
// the EPUB's identity (its digest, its retained copy); only the upload is
// Markdown. The Markdown is made the same, byte for byte, each time it is
// made from the same EPUB, so a resumed task makes it again instead of
// keeping it.
class EpubUploadText {
public:
    EpubUploadText(QString path, qint64 size, QString md5) : m_path(std::move(path)), m_size(size), m_md5(std::move(md5)) {}
    ~EpubUploadText();   // removes the file
    EpubUploadText(const EpubUploadText&) = delete;
    EpubUploadText& operator=(const EpubUploadText&) = delete;

    const QString& path() const { return m_path; }
    qint64 size() const { return m_size; }
    const QString& md5() const { return m_md5; }   // Base64, as the upload lease wants it

private:
    QString m_path;
    qint64 m_size = 0;
    QString m_md5;
};

// Blocking (a worker only): reads the EPUB at `epubPath` and writes its
// Markdown as UTF-8 to a file of this user's only, in the system's
// temporary folder, removed when the result is dropped. Throws the reader's
// UserError for a book that cannot be read, FileSystemError when the file
// cannot be written.
std::shared_ptr<const EpubUploadText> makeEpubUploadText(QString epubPath);

// The extension of the file the provider is sent for a book file: "md" for
// an EPUB, else the book file's own, lower-cased.
QString uploadExtensionOf(const QString& bookPath);

} // namespace kelvora
