#pragma once

#include "booktext/recognised_page.h"
#include "core/errors.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>

class QImage;

namespace tesseract {
class TessBaseAPI;
}

namespace kelvora {

// The Chinese recognition data is not installed (or not where the engine was
// told to look). Carries recognitionUnavailableText.
class RecognitionUnavailable : public UserError {
public:
    RecognitionUnavailable() : UserError(recognitionUnavailableText) {}
};

// One page could not be recognised: its image is damaged, it could not be
// drawn, or the engine gave up on it. The other pages of the book may still
// be recognised.
class PageRecognitionFailed : public FormatError {
public:
    PageRecognitionFailed(int page, const QString& reason)
        : FormatError(QStringLiteral("page %1 could not be recognised: %2").arg(page).arg(reason)), m_page(page) {}
    int page() const noexcept { return m_page; }

private:
    int m_page;
};

// A recognition engine (Tesseract 5, LSTM models "chi_sim" with "eng", and
// "chi_sim_vert" for pages set in columns when it is installed). One per
// worker thread: an engine is not safe to share, and loading the models
// takes about a second, so a worker keeps its engine for many pages.
// Blocking throughout: use it on a worker.
class PageRecogniser {
public:
    struct Options {
        QString dataPath;            // the folder of *.traineddata; empty: TESSDATA_PREFIX or the installed one
        int dpi = 300;               // pages are drawn in grey at this resolution …
        qint64 maxPixels = 40'000'000; // … lowered so no page exceeds this many pixels
    };

    // Loads the models. Throws RecognitionUnavailable when "chi_sim" is not
    // there ("eng" is optional: Latin text is then read by "chi_sim" alone).
    PageRecogniser();
    explicit PageRecogniser(const Options& options);
    ~PageRecogniser();
    PageRecogniser(const PageRecogniser&) = delete;
    PageRecogniser& operator=(const PageRecogniser&) = delete;

    // Page `page` (1-based) of the PDF at `path`. Throws FileSystemError or
    // FormatError (PdfLocked) when the file cannot be opened, and
    // PageRecognitionFailed for a page that is not there or cannot be read.
    RecognisedPage recognisePdfPage(const QString& path, int page);

    // A page already drawn: `image` covers a page of `pageSize` points.
    // `page` only names the page in a failure.
    RecognisedPage recogniseImage(const QImage& image, QSizeF pageSize, int page = 0);

    // The resolution a page of `pageSize` points is drawn at.
    int dpiFor(QSizeF pageSize) const;

private:
    tesseract::TessBaseAPI& engineFor(bool vertical);

    Options m_options;
    std::unique_ptr<tesseract::TessBaseAPI> m_horizontal;
    std::unique_ptr<tesseract::TessBaseAPI> m_vertical;
    bool m_verticalTried = false;
};

// Whether a page image (grey, dark text on light paper) is set in columns:
// the gaps between columns of vertical text run from the top of the text to
// its bottom, those between lines of horizontal text from its left to its
// right. False when neither shows clearly.
bool looksSetVertically(const QImage& grey);

// Spaces removed where they stand between two CJK characters (ideographs,
// CJK and full-width punctuation); other spaces stay.
QString joinCjkRuns(const QString& text);

} // namespace kelvora
