#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace kelvora {

// The text of every page of a PDF, read through Poppler. QtPdf reloads the
// page, and with it a substitute face of tens of megabytes, on every text
// call: a book whose Chinese font is not embedded reads at about ten pages a
// second there, and at hundreds of pages a second here. Drawing and the
// highlight outlines of a shown page stay with QtPdf.
//
// Blocking: call on a worker. Poppler is not thread-safe per document, so
// each call opens its own. Throws FileSystemError when the file is missing
// or unreadable, FormatError when it is not a PDF Poppler opens (or one
// locked by a password). `stillWanted`, when given, is asked before each
// page; once it says no, the reading stops and the pages read so far are
// returned.
QStringList readPdfPageTexts(const QString& path, const std::function<bool()>& stillWanted = {});

// Some pages of a PDF: those `choose` names (1-based) once the page count is
// known, outside 1 … count left out. Same failures as above.
struct PdfPages {
    int pageCount = 0;
    QMap<int, QString> texts;   // page (1-based) → text as extracted
    bool complete = true;       // false when `stillWanted` stopped the reading
};
PdfPages readPdfPages(const QString& path, const std::function<QList<int>(int pageCount)>& choose,
                      const std::function<bool()>& stillWanted = {});

} // namespace kelvora
