#pragma once

#include "quotes/original_text.h"
#include "quotes/quote_locator.h"
#include "storage/answer_block.h"
#include "storage/quote_check.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTextEdit;

namespace kelvora {

class PageTextLibrary;
class PdfView;
class ReadingMemory;
class SoftButton;

// Where a source pane keeps a page bookmarked from it: the profile's reading
// memory, unless the book is open in the reader, which holds its own copy of
// the record and takes the page itself (`openReader` answers whether it did).
struct PageBookmarks {
    ReadingMemory* memory = nullptr;
    std::function<bool(const QString& key, int page)> openReader;
};

// An answer block's source beside the answer: the local PDF checked to be the
// indexed file, opened on the page that holds the quote with the quote
// highlighted, and the retrieved passage one click away. Never calls a cloud
// service. A text book gets a TextOriginalPane instead (makeSourcePane).
class ReaderPane : public QWidget {
    Q_OBJECT

public:
    static inline const QString locating = QStringLiteral("正在原书中核对引用位置…");
    static inline const QString openFailed = QStringLiteral("原书打开失败。可以先查看检索片段，或到设置重新关联 PDF。");
    static inline const QString pdfMissing = QStringLiteral("本地 PDF 未找到。请到阅读设置重新关联原书。");
    static inline const QString footer = QStringLiteral("PDF 页序与书内印刷页码可能不同。\n出处来自文件本身，不采用 AI 推测的章节名。");

    // `checked`: the quote's check on arrival. While the file is as it was
    // then, the pane opens at the page found there without searching again.
    ReaderPane(AnswerBlock block, QString path, std::function<void()> onClose, PageBookmarks bookmarks = {},
               QWidget* parent = nullptr, std::optional<QuoteCheck> checked = std::nullopt,
               std::shared_ptr<PageTextLibrary> pageTexts = {});

    static QString statusText(const PageMatch& match);

    const std::optional<QuoteLocation>& location() const { return m_location; }
    QString failure() const { return m_failure; }
    int currentPage() const { return m_page; }
    bool showsPassage() const { return m_passageShown; }
    PdfView* pdfView() const { return m_view; }
    QString bookmarkMessage() const { return m_bookmarkMessage; }
    bool pageBookmarked(int page) const { return m_marks.count(page) > 0; }

    void showPassage(bool shown);
    void previousPage();
    void nextPage();
    void bookmarkPage();   // the current page, into the book's bookmarks

Q_SIGNALS:
    void settled();        // the location finished or failed, and is shown
    void highlighted();    // the viewer shows the located page with the quote marked
    void bookmarked();     // a bookmark attempt finished (see bookmarkMessage)

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct SourcePaneRun;
    void fitQuote();
    void located(QuoteLocation location);
    void failedWith(QString text);
    void viewerReady();
    void marksRead(std::set<qint64> marks);
    void bookmarkDone(int page, QString message);
    void render();

    AnswerBlock m_block;
    QString m_path;
    std::function<void()> m_onClose;
    PageBookmarks m_bookmarks;
    std::shared_ptr<PageTextLibrary> m_pageTexts;   // a scanned book's recognised words, when known
    QString m_key;
    std::optional<QuoteLocation> m_location;
    QString m_failure;
    int m_page = 1;
    bool m_passageShown = false;
    bool m_bookmarking = false;
    std::set<qint64> m_marks;
    bool m_marksFollowed = false;   // a change of the record was seen
    QString m_bookmarkMessage;

    QTextEdit* m_quote = nullptr;
    SoftButton* m_pdfButton = nullptr;
    SoftButton* m_passageButton = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_pdfPage = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_failureText = nullptr;
    QWidget* m_locatedPage = nullptr;
    QLabel* m_status = nullptr;
    PdfView* m_view = nullptr;
    QLabel* m_pageLabel = nullptr;
    SoftButton* m_bookmark = nullptr;
    QLabel* m_bookmarkLine = nullptr;
};

// A text book's source: the quote against the local UTF-8 original, checked
// to be the indexed file, with the passage marked in the shown excerpt.
class TextOriginalPane : public QWidget {
    Q_OBJECT

public:
    static inline const QString unreadable = QStringLiteral("无法读取原文，请确认文件存在且使用 UTF-8 编码。");
    static inline const QString checkedLine = QStringLiteral("引文已在本地原文核对");
    static inline const QString uncheckedLine = QStringLiteral("引文未能逐字匹配，请对照原书");
    static inline const QString partShown = QStringLiteral("当前展示部分原文；全文可在本地文件中阅读。");

    TextOriginalPane(AnswerBlock block, QString path, std::function<void()> onClose, QWidget* parent = nullptr);

    bool isLoaded() const { return m_loaded; }
    QString failure() const { return m_failure; }
    QTextEdit* body() const { return m_body; }

Q_SIGNALS:
    void settled();

private:
    friend struct SourcePaneRun;
    void loaded(QString text, const TextExcerpt& excerpt);
    void failedWith(QString text);

    AnswerBlock m_block;
    std::function<void()> m_onClose;
    bool m_loaded = false;
    QString m_failure;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_failureText = nullptr;
    QTextEdit* m_body = nullptr;
};

// A ReaderPane for a ".pdf" path, otherwise a TextOriginalPane.
QWidget* makeSourcePane(const AnswerBlock& block, const QString& path, std::function<void()> onClose,
                        PageBookmarks bookmarks, QWidget* parent,
                        const std::optional<QuoteCheck>& checked = std::nullopt,
                        std::shared_ptr<PageTextLibrary> pageTexts = {});

} // namespace kelvora
