#pragma once

#include "core/errors.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace kelvora {

// A PDF locked by a password: its text cannot be read.
class PdfLocked : public FormatError {
public:
    using FormatError::FormatError;
};

// The text of every page of a PDF, read through Poppler. QtPdf reloads the
// page, and with it a substitute face of tens of megabytes, on every text
// call: a book whose Chinese font is not embedded reads at about ten pages a
// second there, and at hundreds of pages a second here. Drawing and the
// highlight outlines of a shown page stay with QtPdf.
//
// Blocking: call on a worker. Poppler is not thread-safe per document, so
// each call opens its own. Throws FileSystemError when the file is missing
// or unreadable, FormatError when it is not a PDF Poppler opens (PdfLocked
// for one locked by a password). `stillWanted`, when given, is asked before each
// page; once it says no, the reading stops and the pages read so far are
// returned.
QStringList readPdfPageTexts(const QString& path, const std::function<bool()>& stillWanted = {});

// Some pages of a PDF: those `choose` names (1-based) once the page count is
// known, outside 1 … count left out. Same failures as above.
struct PdfPages {
    int pageCount = 0;
    QMap<int, QString> texts;          // page (1-based) → text as extracted, in Poppler's physical layout
    QMap<int, QString> readingTexts;   // the same pages in reading order, where it could be read
    QMap<int, QString> contentTexts;   // the same pages in content order, where it could be read
    bool complete = true;              // false when `stillWanted` stopped the reading
};
PdfPages readPdfPages(const QString& path, const std::function<QList<int>(int pageCount)>& choose,
                      const std::function<bool()>& stillWanted = {});

// The two orders besides the physical layout that a passage may come in:
// Poppler's reading order (column after column) and the order of each
// page's content stream.
enum class PdfTextOrder { Reading, Content };

// Pages `first` … `last` (1-based) in `order`, one text per page, or an
// empty list when they cannot be read. They come from Poppler's own
// `pdftotext`, run without a shell: the Qt binding lays a page out
// physically only, and truncates the raw-order text of a whole page (on
// TeX documents most pages come back with a few characters). These orders
// only add ways a quote may be found, so any failure (no such program, a
// damaged file, a page count that does not add up, more than `timeLimitMs`)
// gives the empty list rather than an error.
QStringList readPdfTextOrder(const QString& path, int first, int last, PdfTextOrder order,
                             const std::function<bool()>& stillWanted = {}, int timeLimitMs = 300000);

} // namespace kelvora
