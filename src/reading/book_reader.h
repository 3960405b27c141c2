#pragma once

#include "core/timer_source.h"
#include "storage/reading_position.h"
#include "storage/book.h"

#include <QPointer>
#include <QStringList>
#include <QTextFormat>
#include <QWidget>

#include <functional>
#include <optional>
#include <memory>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QTextEdit;
class QToolButton;

namespace kelvora {

class PdfView;
class ReaderHeaderController;
class ReadingMemory;
struct ReaderHeaderRow;
struct ReaderToolbar;

// One book for plain reading, without any cloud call: a PDF in our viewer or
// a text book in pages of 2500 code units. Opens at the remembered page and
// view, keeps the position (saved 250 ms after the view settles, after every
// jump and once more on close) and the bookmarks through reading memory. A
// damaged record is never written over: the reader then saves nothing.
class BookReader : public QWidget {
    Q_OBJECT

public:
    static inline const QString recordUnreadable =
        QStringLiteral("阅读记录无法读取，原记录已保留；本次不会覆盖，请检查本机数据目录。");
    static inline const QString saveFailed = QStringLiteral("阅读记录保存失败，请检查磁盘空间与权限。");
    static constexpr std::chrono::milliseconds saveDelay{250};
    static constexpr std::chrono::milliseconds hideDelay{2000};
    static constexpr int handleHeight = 22;   // the strip along the bottom that brings the toolbar back

    // `book.path` is the linked local file. `onClose` runs on the close button.
    BookReader(Book book, ReadingMemory& memory, ReaderHeaderController& header, std::function<void()> onClose,
               TimerSource& timers = TimerSource::system(), QWidget* parent = nullptr);
    ~BookReader() override;   // saves once more; detaches from the header

    void go(int page);
    void remember();
    void viewChanged();
    void showTools();
    void scheduleHide();
    void toggleBookmark();
    // Adds `page` to the bookmarks (kept once, in order) and saves; false
    // when the record was not loaded, so nothing may be saved. While it holds
    // the book the reader is the record's one writer: other screens hand it
    // their bookmarks through here.
    bool addBookmark(int page);
    void showBookmarks();
    // Shows `page` with every occurrence of the search `query` on it
    // highlighted (found by the shelf search's own rule), the `current`-th
    // of them (0-based) set apart and brought into view, once the book is
    // shown; matchShown() follows. Another occurrence of the page already
    // marked only moves the mark.
    void showOccurrences(int page, const QString& query, int current);
    // On the text view's marks: which occurrence of the page (0-based) each
    // belongs to (one across a line break is marked on each of its lines).
    static constexpr int occurrenceProperty = QTextFormat::UserProperty + 1;
    void zoomOut();     // PDF: one zoom step; text: font size − 2
    void zoomIn();

    QWidget* header() const;   // the row the home screen's top bar shows
    const Book& book() const { return m_book; }
    bool isPdf() const { return m_pdf; }
    int currentPage() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    double fontSize() const { return m_fontSize; }
    QString pageMessage() const { return m_pageMessage; }
    QString memoryMessage() const { return m_memoryMessage; }
    QString failure() const { return m_failure; }
    bool recordLoaded() const { return m_recordLoaded; }
    bool viewerReady() const { return m_viewerReady; }
    bool isLoaded() const { return m_loaded; }       // loaded() has been emitted
    bool isRestored() const { return m_restored; }   // restored() has been emitted
    bool toolsVisible() const;
    const ReadingPosition& position() const { return m_position; }
    const QStringList& textPages() const { return m_textPages; }
    PdfView* pdfView() const { return m_pdfView; }
    QTextEdit* textView() const { return m_textView; }

Q_SIGNALS:
    void loaded();     // the book is shown, or its failure
    void restored();   // a PDF's saved view has been applied (or there was none)
    void matchShown(); // the page asked by showOccurrences() is shown, its occurrences highlighted where found

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct ReaderRun;
    friend struct MatchRun;

    void buildText();
    void buildPdf();
    void showTextPage();
    void applyTextLayout();
    void pdfReady();
    void pdfPageChanged(int page);
    void pdfViewSizeChanged(QSizeF now, QSizeF before, double centreYBefore);
    void captureView();
    void jumpFromField();
    void render();
    void placeOverlays();
    void setToolsShown(bool shown);
    void finishLoading();
    void adoptBookmarks(const QList<qint64>& pages);
    void applyMatch();
    void markTextOccurrences(int page, const QString& query, int current);
    void markPdfOccurrence(int current);

    Book m_book;
    ReadingMemory& m_memory;
    QPointer<ReaderHeaderController> m_headerController;
    std::function<void()> m_onClose;
    TimerSource& m_timers;
    QString m_key;
    bool m_pdf;

    int m_page = 1;
    int m_pageCount = 0;
    double m_fontSize = ReadingPosition::defaultFontSize;
    QString m_pageMessage;
    QString m_memoryMessage;
    QString m_failure;
    ReadingPosition m_position;
    // The document point at the viewport's centre before the first of a run
    // of resizes, kept until the refit after the last one.
    std::optional<double> m_refitCentreY;
    bool m_recordLoaded = false;
    bool m_recordRead = false;          // the read finished, loaded or not
    QList<qint64> m_mergedWhileReading; // bookmarks merged into the record meanwhile
    bool m_viewerReady = false;
    bool m_restoring = false;
    bool m_loaded = false;
    bool m_restored = false;
    bool m_toolsShown = true;
    bool m_pointerOnTools = false;
    QStringList m_textPages;
    struct AskedOccurrences {
        int page = 0;
        QString query;
        int current = 0;
    };
    std::optional<AskedOccurrences> m_match;          // asked by showOccurrences(), not shown yet
    std::optional<std::pair<int, QString>> m_marked;  // the page and query whose occurrences are marked
    int m_matchRun = 0;

    std::unique_ptr<TimerSource::Handle> m_saveTimer;
    std::unique_ptr<TimerSource::Handle> m_hideTimer;

    QStackedWidget* m_stack = nullptr;
    QLabel* m_status = nullptr;
    PdfView* m_pdfView = nullptr;
    QTextEdit* m_textView = nullptr;
    QWidget* m_handleStrip = nullptr;
    std::unique_ptr<ReaderToolbar> m_tools;
    std::unique_ptr<ReaderHeaderRow> m_headerRow;
};

} // namespace kelvora
