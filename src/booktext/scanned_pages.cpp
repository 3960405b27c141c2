/*
 * Decides which pages of a PDF need recognition from their image. A page with fewer than
 * scannedPageTextThreshold non-space characters in its text layer is rendered at 10 dpi and
 * counted as a scan when at least half its pixels are opaque. surveyScannedPages applies this to
 * every page, estimateScannedPages to an even sample, and mayBeScanned applies only the text test
 * to page texts already read. A mutex-guarded running total of recognition times gives the
 * per-page rate.
 */
#include "booktext/scanned_pages.h"

#include "booktext/poppler_document.h"

#include <QImage>

#include <algorithm>
#include <mutex>
#include <QRectF>

namespace kelvora {
namespace {

// Enough to tell a full-page image from text: an A4 page is 83 × 117 pixels.
constexpr double coverageDpi = 10;

int nonSpaceCharacters(const QString& text)
{
    int count = 0;
    for (const QChar c : text) {
        // Low surrogates are skipped, so a character outside the basic plane counts once, through
        // its high half.
        if (!c.isSpace() && !c.isLowSurrogate()) ++count;
    }
    return count;
}

// The share of the page's pixels that something opaque was drawn on.
double paintedShare(Poppler::Page& page)
{
    const QImage image = page.renderToImage(coverageDpi, coverageDpi);
    // Without an alpha channel, painted pixels cannot be told from bare paper, so the page counts
    // as 0 coverage, not a scan.
    if (image.isNull() || !image.hasAlphaChannel()) return 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    qint64 painted = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // An alpha of at least 128 counts as painted; faint antialiased edges below half
            // opacity do not.
            if (qAlpha(row[x]) >= 128) ++painted;
        }
    }
    return double(painted) / (qint64(argb.width()) * argb.height());
}

} // namespace

namespace {
std::mutex rateMutex;
double recognisedSeconds = 0;
int recognisedPages = 0;
constexpr double measuredSecondsPerPage = 6.0;
} // namespace

double secondsPerRecognisedPage()
{
    const std::lock_guard<std::mutex> lock(rateMutex);
    // Until a page is noted, the fixed 6 s figure is returned.
    return recognisedPages > 0 ? recognisedSeconds / recognisedPages : measuredSecondsPerPage;
}

void noteRecognisedPage(double seconds)
{
    // The negated test also rejects NaN, along with zero and negative times.
    if (!(seconds > 0)) return;
    const std::lock_guard<std::mutex> lock(rateMutex);
    recognisedSeconds += seconds;
    ++recognisedPages;
}

ScanEstimate estimateScannedPages(const QString& path, int sampled)
{
    const std::unique_ptr<Poppler::Document> document = openPopplerDocument(path);
    document->setRenderHint(Poppler::Document::IgnorePaperColor, true);
    ScanEstimate estimate;
    estimate.pageCount = document->numPages();
    if (estimate.pageCount < 1 || sampled < 1) return estimate;
    const int looked = std::min(sampled, estimate.pageCount);
    int needing = 0;
    for (int i = 0; i < looked; ++i) {
        // Spread evenly, the first page included.
        const int index = int(qint64(i) * estimate.pageCount / looked);
        const std::unique_ptr<Poppler::Page> page = document->page(index);
        if (!page || nonSpaceCharacters(page->text(QRectF())) >= scannedPageTextThreshold) continue;
        if (paintedShare(*page) >= scannedPageImageCoverage) ++needing;
    }
    // Example: 7 of 12 needing recognition makes a scan (14 > 12), and (7 × 300 + 11) / 12 = 175
    // pages to recognise, the share rounded up.
    estimate.isScan = needing * 2 > looked;
    if (estimate.isScan) estimate.pagesToRecognise = int((qint64(needing) * estimate.pageCount + looked - 1) / looked);
    return estimate;
}

bool mayBeScanned(const QStringList& pageTexts)
{
    const auto bare = std::count_if(pageTexts.begin(), pageTexts.end(),
                                    [](const QString& page) { return nonSpaceCharacters(page) < scannedPageTextThreshold; });
    // An empty list gives false, since 0 > 0 fails.
    return bare * 2 > pageTexts.size();
}

ScanSurvey surveyScannedPages(const QString& path, const std::function<bool()>& stillWanted)
{
    const std::unique_ptr<Poppler::Document> document = openPopplerDocument(path);
    // Transparent paper: only what the page draws is opaque.
    document->setRenderHint(Poppler::Document::IgnorePaperColor, true);
    ScanSurvey survey;
    survey.pageCount = document->numPages();
    for (int index = 0; index < survey.pageCount; ++index) {
        if (stillWanted && !stillWanted()) {
            survey.complete = false;
            break;
        }
        ScannedPage looked{.page = index + 1};
        // A page Poppler cannot return stays in the list with zero counts and no recognition
        // needed.
        if (const std::unique_ptr<Poppler::Page> page = document->page(index)) {
            looked.textCharacters = nonSpaceCharacters(page->text(QRectF()));
            if (looked.textCharacters < scannedPageTextThreshold) {
                looked.imageCoverage = paintedShare(*page);
                looked.needsRecognition = looked.imageCoverage >= scannedPageImageCoverage;
            }
        }
        if (looked.needsRecognition) survey.pagesNeedingRecognition.append(looked.page);
        survey.pages.append(looked);
    }
    return survey;
}

} // namespace kelvora
