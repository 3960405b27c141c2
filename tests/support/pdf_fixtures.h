#pragma once

#include <QString>
#include <QStringList>

namespace kelvora::test {

// Chinese PDFs made for a test by Debian's python3-reportlab: one entry of
// `pages` per page, lines separated by "\n". Throws when the PDF cannot be
// made (reportlab missing).
enum class PdfFont {
    UnembeddedSong,   // the standard "STSong-Light" CID font, not embedded
    EmbeddedHei,      // WenQuanYi Micro Hei, embedded as a subset
};

void writePdf(const QString& path, const QStringList& pages, PdfFont font);

// A PDF that opens only with `password` (RC4 encryption of the user password).
void writeLockedPdf(const QString& path, const QStringList& pages, const QString& password);

// `count` pages, each its page number and a few lines of Chinese text.
void writeNumberedPdf(const QString& path, int count, PdfFont font);

} // namespace kelvora::test
