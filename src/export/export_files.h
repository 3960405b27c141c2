#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace kelvora {

// The faces an exported PDF is set in (embedded in the file): a Latin serif
// face for letters and digits, then the first installed of the Chinese faces
// whose text comes out of the PDF as written (the bootstrap installs them),
// else the application's own. Asks the font database: call it on the UI thread.
QStringList exportFontFamilies();

// Lays out `html` (an AnswerExport's) on A4 pages in `families`, numbered,
// a quotation box that fits on a page never split over two, and returns the
// PDF; the fonts it uses are embedded as subsets. Safe on a worker.
QByteArray renderExportPdf(const QString& html, const QStringList& families, const QString& title);

// The same on a worker, awaited.
QCoro::Task<QByteArray> renderExportPdfAsync(QString html, QStringList families, QString title);

// Writes an export to the file the user chose, on a worker, atomically
// (saved_document: a hidden temporary of our own renamed over it), after
// removing what cut exports left in that folder: a failed write leaves what
// was there. A new file follows the umask, a replaced one keeps its mode.
// Replacing an existing file is the file dialog's question to ask.
QCoro::Task<void> writeExportFile(QString path, QByteArray content);

} // namespace kelvora
