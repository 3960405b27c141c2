/*
 * Opens a PDF through Poppler after checking the path names a file, turning a missing file, an
 * unloadable document and a password lock into typed errors. On the first call from any thread it
 * routes Poppler's debug messages into a per-thread counter that popplerMessagesOnThisThread
 * reads.
 */
#include "booktext/poppler_document.h"

#include "booktext/pdf_page_texts.h"
#include "core/errors.h"

#include <QFileInfo>
#include <QVariant>

#include <mutex>

namespace kelvora {
namespace {

thread_local int popplerMessageCount = 0;

void countPopplerMessage(const QString&, const QVariant&)
{
    ++popplerMessageCount;
}

} // namespace

std::unique_ptr<Poppler::Document> openPopplerDocument(const QString& path)
{
    static std::once_flag quiet;
    // std::call_once installs the handler once per process, so later opens on any thread skip it.
    std::call_once(quiet, [] { Poppler::setDebugErrorFunction(&countPopplerMessage, QVariant()); });
    if (!QFileInfo(path).isFile()) throw FileSystemError(QStringLiteral("cannot open %1: no such file").arg(path));
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document) throw FormatError(QStringLiteral("cannot read %1 as a PDF").arg(path));
    if (document->isLocked()) throw PdfLocked(QStringLiteral("%1 is locked by a password").arg(path));
    return document;
}

int popplerMessagesOnThisThread()
{
    return popplerMessageCount;
}

} // namespace kelvora
