/*
 * Opens a PDF with Poppler on every call and extracts page text, either every page in order or
 * only the 1-based pages a caller picks once the page count is known. Both entry points share
 * openDocument, which silences Poppler's stderr output and turns a missing, unreadable or
 * password-locked file into an exception. They also share popplerPageText, which extracts one
 * 0-based page in reading order. A `stillWanted` callback, asked before each page, lets a caller
 * stop early and keep what was read so far.
 */
#include "reading/pdf_page_texts.h"

#include "core/errors.h"

#include <QFileInfo>
#include <QRectF>
#include <QVariant>

#include <mutex>
#include <poppler-qt6.h>

namespace kelvora {
namespace {

// Poppler reports every oddity of a file on stderr; a damaged book says so
// through the exceptions below instead.
void quiet(const QString&, const QVariant&) {}

void silencePoppler()
{
    static std::once_flag once;
    // call_once installs the handler a single time, even when several workers open books at the
    // same moment.
    std::call_once(once, [] { Poppler::setDebugErrorFunction(&quiet, QVariant()); });
}

} // namespace

namespace {

std::unique_ptr<Poppler::Document> openDocument(const QString& path)
{
    silencePoppler();
    if (!QFileInfo(path).isFile()) throw FileSystemError(QStringLiteral("cannot open %1: no such file").arg(path));
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document) throw FormatError(QStringLiteral("cannot read %1 as a PDF").arg(path));
    if (document->isLocked()) throw FormatError(QStringLiteral("%1 is locked by a password").arg(path));
    return document;
}

QString popplerPageText(const Poppler::Document& document, int index)
{
    const std::unique_ptr<Poppler::Page> page = document.page(index);
    // The page in reading order (the binding's raw-order text of a whole
    // page loses all but its first characters).
    return page ? page->text(QRectF()) : QString();
}

} // namespace

QStringList readPdfPageTexts(const QString& path, const std::function<bool()>& stillWanted)
{
    const std::unique_ptr<Poppler::Document> document = openDocument(path);
    const int count = document->numPages();
    QStringList pages;
    pages.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Stopping early gives a shorter list: entry i still holds page i + 1, and only the tail
        // is missing.
        if (stillWanted && !stillWanted()) break;
        pages.append(popplerPageText(*document, i));
    }
    return pages;
}

PdfPages readPdfPages(const QString& path, const std::function<QList<int>(int pageCount)>& choose,
                      const std::function<bool()>& stillWanted)
{
    const std::unique_ptr<Poppler::Document> document = openDocument(path);
    PdfPages out;
    out.pageCount = document->numPages();
    for (const int page : choose(out.pageCount)) {
        // Out-of-range pages and repeats are skipped before `stillWanted` is asked. For example,
        // `choose` returning {0, 3, 3} for a 2-page book reads nothing and leaves `complete` true.
        if (page < 1 || page > out.pageCount || out.texts.contains(page)) continue;
        if (stillWanted && !stillWanted()) {
            out.complete = false;
            break;
        }
        // Texts are keyed by 1-based page, while Poppler indexes from 0, hence page - 1.
        out.texts.insert(page, popplerPageText(*document, page - 1));
    }
    return out;
}

} // namespace kelvora
