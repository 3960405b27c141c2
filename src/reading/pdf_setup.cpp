#include "reading/pdf_setup.h"

#include <QFileInfo>
#include <QFuture>
#include <QPdfDocument>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <atomic>

namespace kelvora {
namespace {

std::atomic<int> engineStarts{0};

bool oneOf(const QString& path, std::initializer_list<const char*> names)
{
    const QString name = QFileInfo(path).fileName().toLower();
    for (const char* n : names) {
        if (name == QLatin1String(n)) return true;
    }
    return false;
}

PdfSetup prepare()
{
    // QtPdf starts PDFium with its first document and stops it with its
    // last. One document held for the whole process keeps the engine, and
    // the system font list it builds on first use, for every later PDF.
    static QPdfDocument* const engine = new QPdfDocument(nullptr);
    Q_UNUSED(engine);
    ++engineStarts;
    // The font scan walks the system font folders: it runs on a worker too.
    return PdfSetup{SystemFonts::find()};
}

} // namespace

bool PdfSetup::simplifiedForms() const
{
    return oneOf(fonts.song, {"simsun.ttc", "uming.ttc"})
        && oneOf(fonts.hei, {"simhei.ttf", "msyh.ttc", "wqy-microhei.ttc", "wqy-zenhei.ttc"});
}

QString PdfSetup::fontNotice() const { return simplifiedForms() ? QString() : missingPdfFontsNotice; }

QCoro::Task<PdfSetup> initializeReadingPdf()
{
    static QFuture<PdfSetup> once = QtConcurrent::run(&prepare);
    co_return co_await QFuture<PdfSetup>(once);
}

int pdfEngineStarts() { return engineStarts.load(); }

} // namespace kelvora
