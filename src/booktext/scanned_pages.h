#pragma once

#include <QList>
#include <QStringList>
#include <QString>

#include <functional>

namespace kelvora {

// Which pages of a PDF must be recognised from their image to have any text:
// those whose text layer is empty or almost so and which an image covers
// for the most part (a scan). A page with a text layer of its own, a
// scanned page a scanner's software already recognised, and a page with
// nothing on it are left alone (a scanned blank sheet is an image, and is
// counted among the scans).
//
// How a page is told: its text layer first (cheap); only a page with fewer
// than `textThreshold` non-space characters is drawn, once, at a few dots
// per inch on a transparent background. An image paints every pixel it
// covers, white parts included, while text and line art paint only their
// strokes, so the share of painted pixels is the share of the page under
// images (a full-page filled shape counts as an image too, which is right
// for what it hides).
struct ScannedPage {
    int page = 0;                // 1-based
    int textCharacters = 0;      // non-space characters of its text layer
    double imageCoverage = 0;    // 0 … 1; not measured (0) when the text layer is enough
    bool needsRecognition = false;
};

struct ScanSurvey {
    int pageCount = 0;
    QList<ScannedPage> pages;                // the pages looked at, in order
    QList<int> pagesNeedingRecognition;      // 1-based
    bool complete = true;                    // false when `stillWanted` stopped the survey
    // A scanned book: most of its pages need recognition.
    bool isScan() const { return pageCount > 0 && pagesNeedingRecognition.size() * 2 > pageCount; }
};

// A quick look for a preview: up to `sampled` pages spread through the
// book are surveyed; the book is taken for a scan when most of them need
// recognition, and the pages needing it estimated from their share.
struct ScanEstimate {
    int pageCount = 0;
    bool isScan = false;
    int pagesToRecognise = 0;
};
ScanEstimate estimateScannedPages(const QString& path, int sampled = 12);

// Seconds one page takes to recognise on this computer: the average of the
// pages recognised in this run, else what a page took on the machines the
// engine was measured on (about 6 s on one core of a 2020s laptop).
double secondsPerRecognisedPage();
// Told by whoever recognises a page, with how long it took.
void noteRecognisedPage(double seconds);

inline constexpr int scannedPageTextThreshold = 10;
inline constexpr double scannedPageImageCoverage = 0.5;

// Whether a book with these page texts (its text layer) may be a scan: most
// of its pages have next to no text. Only then is it worth drawing its pages
// to survey them.
bool mayBeScanned(const QStringList& pageTexts);

// Blocking: call on a worker. Throws as readPdfPageTexts does (missing
// file, not a PDF, locked). `stillWanted` is asked before each page.
ScanSurvey surveyScannedPages(const QString& path, const std::function<bool()>& stillWanted = {});

} // namespace kelvora
