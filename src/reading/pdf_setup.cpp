#include "reading/pdf_setup.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace kelvora {
namespace {

PdfSetup prepare()
{
    // The font scan walks the system font folders: it runs on a worker.
    return PdfSetup{SystemFonts::find()};
}

} // namespace

QCoro::Task<PdfSetup> initializeReadingPdf()
{
    static QFuture<PdfSetup> once = QtConcurrent::run(&prepare);
    co_return co_await QFuture<PdfSetup>(once);
}

} // namespace kelvora
