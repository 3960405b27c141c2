#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>

namespace kelvora {

// What the user is told when scanned books cannot be read for want of the
// recognition data.
inline const QString recognitionUnavailableText =
    QStringLiteral("未安装中文文字识别数据（tesseract-ocr-chi-sim），扫描版书籍暂不能核对和搜索。");

struct RecognisedWord {
    QString text;
    QRectF box;           // in page points, origin at the top left of the page as shown
    float confidence = 0; // 0 … 100, as the engine rates it

    bool operator==(const RecognisedWord&) const = default;
};

struct RecognisedPage {
    // Lines joined with "\n" like the text layer's; no space between two
    // CJK characters (the engine puts one between every two glyphs).
    QString text;
    QList<RecognisedWord> words;
    QSizeF pageSize;       // in points, as the page is shown
    bool vertical = false; // set in columns, read with the vertical model
    int dpi = 0;           // the resolution the page was drawn at
};

// What became of one page handed to a recogniser.
struct PageRecognitionOutcome {
    enum class State {
        Recognised,   // `page` holds its text
        PageFailed,   // this page cannot be read or recognised; the others may be
        FileFailed,   // the file cannot be opened (gone, locked, not a PDF)
    };
    State state = State::PageFailed;
    RecognisedPage page;
    QString reason;        // for the log; never shown as is
};

// A page recogniser as the app sees it: the engine lives in a library of its
// own, loaded only once a scanned book needs it, so nothing crosses the
// boundary but plain values (no exceptions). One per thread; blocking.
class PageTextRecogniser {
public:
    virtual ~PageTextRecogniser() = default;
    // Page `page` (1-based) of the PDF at `path`.
    virtual PageRecognitionOutcome recognisePdfPage(const QString& path, int page) noexcept = 0;
};

} // namespace kelvora
