// The PDF source pane: its parts laid out, the quote box fitted to the room
// left, paging through the located book, and the pane drawn from its state.
// Finding the quote and bookmarking a page are in files beside this one.
#include "reading/source_panes.h"

#include "core/text_rules.h"
#include "reading/pdf_view.h"
#include "reading/source_pane_parts.h"
#include "reading/source_pane_run.h"
#include "storage/reading_memory.h"
#include "ui/look.h"
#include "ui/soft_button.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace kelvora {

// Builds the pane from top to bottom: header, the PDF/passage switch, the quote box, a stacked
// body and a footer. It then starts either opening a known check or a fresh search.
ReaderPane::ReaderPane(AnswerBlock block, QString path, std::function<void()> onClose, PageBookmarks bookmarks,
                       QWidget* parent, std::optional<QuoteCheck> checked, std::shared_ptr<PageTextLibrary> pageTexts)
    : QWidget(parent),
      m_block(std::move(block)),
      m_path(std::move(path)),
      m_onClose(std::move(onClose)),
      m_bookmarks(std::move(bookmarks)),
      m_pageTexts(std::move(pageTexts)),
      m_key(ReadingMemory::keyFor(m_block.source.book.withPath(m_path)))
{
    setObjectName(QStringLiteral("reader-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    layout->addWidget(sourcePane::headerRow(m_block.source.book.title, true, m_onClose, this));

    auto* switches = new QHBoxLayout;
    switches->setSpacing(6);
    m_pdfButton = new SoftButton(QStringLiteral("原始 PDF"), std::nullopt, false, this);
    m_pdfButton->setObjectName(QStringLiteral("show-pdf"));
    // Both switch buttons only set m_passageShown; render decides which one is primary and which
    // body page is shown.
    m_pdfButton->setAction([this] { showPassage(false); });
    m_passageButton = new SoftButton(QStringLiteral("检索片段"), std::nullopt, false, this);
    m_passageButton->setObjectName(QStringLiteral("show-passage"));
    m_passageButton->setAction([this] { showPassage(true); });
    switches->addWidget(m_pdfButton);
    switches->addWidget(m_passageButton);
    switches->addStretch();
    layout->addLayout(switches);

    // The quote box grows with its text up to 155 px, then scrolls.
    auto* quote = new QTextEdit(this);
    quote->setObjectName(QStringLiteral("source-quote"));
    quote->setReadOnly(true);
    quote->setAcceptRichText(false);
    // The box's first block is a heading line, and the quote follows it.
    quote->setPlainText(QStringLiteral("引用原句\n") + displayText(m_block.quote));
    quote->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    quote->setFrameShape(QFrame::NoFrame);
    quote->setStyleSheet(QStringLiteral("QTextEdit { background: %1; border-radius: 10px; padding: 4px; }")
                             .arg(QColor::fromRgba(look::scheme().surfaceVariant).name()));
    QTextCursor heading(quote->document()->firstBlock());
    // Selects the whole first block so the smaller, muted format applies only to the heading.
    heading.select(QTextCursor::BlockUnderCursor);
    QTextCharFormat small;
    small.setForeground(QColor::fromRgba(look::scheme().onSurfaceVariant));
    small.setFontPointSize(12 * 0.75);
    heading.mergeCharFormat(small);
    quote->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_quote = quote;
    // The box is refitted whenever its text reflows to a new height.
    connect(quote->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitQuote(); });
    layout->addWidget(quote);

    m_body = new QStackedWidget(this);
    // Index 0 is the passage and index 1 the PDF stack. render chooses between them by these
    // indices.
    m_body->addWidget(sourcePane::selectableText(displayText(m_block.source.text), "source-passage", m_body));
    m_pdfPage = new QStackedWidget(m_body);
    // m_pdfPage is created as a QStackedWidget on the line above, and both this cast and render's
    // cast rely on that.
    auto* pdfStack = static_cast<QStackedWidget*>(m_pdfPage);
    m_loading = sourcePane::progress(locating, pdfStack);
    pdfStack->addWidget(m_loading);
    m_failureText = sourcePane::failureLabel("source-failure", pdfStack);
    pdfStack->addWidget(m_failureText);
    m_locatedPage = new QWidget(pdfStack);
    auto* located = new QVBoxLayout(m_locatedPage);
    located->setContentsMargins(0, 0, 0, 0);
    located->setSpacing(6);
    // The status and, beside it, the one-click bookmark of the page shown.
    auto* statusRow = new QHBoxLayout;
    m_status = sourcePane::wrapped({}, "source-status", m_locatedPage);
    statusRow->addWidget(m_status, 1);
    m_bookmark = new SoftButton(QStringLiteral("加入书签"), look::glyph::bookmarkAdd, false, m_locatedPage);
    m_bookmark->setObjectName(QStringLiteral("source-bookmark"));
    m_bookmark->setAction([this] { bookmarkPage(); });
    statusRow->addWidget(m_bookmark);
    located->addLayout(statusRow);
    m_view = new PdfView(m_locatedPage);
    m_view->setObjectName(QStringLiteral("source-pdf-view"));
    located->addWidget(m_view, 1);
    // The filter reruns fitQuote whenever the PDF view is resized.
    m_view->installEventFilter(this);
    auto* nav = new QHBoxLayout;
    nav->setSpacing(4);
    // Creates a navigation button, adds it to the row and returns it.
    auto button = [this, nav](const QString& label, const char* name, std::optional<char16_t> glyph,
                              std::function<void()> action) {
        auto* b = new SoftButton(label, glyph, false, m_locatedPage);
        b->setObjectName(QString::fromLatin1(name));
        b->setAction(std::move(action));
        nav->addWidget(b);
        return b;
    };
    button(QStringLiteral("上一页"), "source-previous", look::glyph::chevronLeft, [this] { previousPage(); });
    m_pageLabel = look::plainLabel(m_locatedPage);
    m_pageLabel->setObjectName(QStringLiteral("source-page"));
    nav->addWidget(m_pageLabel);
    button(QStringLiteral("下一页"), "source-next", look::glyph::chevronRight, [this] { nextPage(); });
    button(QStringLiteral("放大"), "source-zoom-in", look::glyph::zoomIn, [this] {
        // Zooming waits until the view is ready.
        if (m_view->isReady()) m_view->zoomIn();
    });
    button(QStringLiteral("缩小"), "source-zoom-out", look::glyph::zoomOut, [this] {
        if (m_view->isReady()) m_view->zoomOut();
    });
    nav->addStretch();
    located->addLayout(nav);
    m_bookmarkLine = sourcePane::wrapped({}, "source-bookmark-message", m_locatedPage);
    sourcePane::tint(m_bookmarkLine, look::scheme().error, 12);
    // Shows bookmark errors; render hides it while the message is empty.
    located->addWidget(m_bookmarkLine);
    pdfStack->addWidget(m_locatedPage);
    m_body->addWidget(m_pdfPage);
    layout->addWidget(m_body, 1);

    auto* foot = sourcePane::wrapped(footer, "source-footer", this);
    sourcePane::tint(foot, look::scheme().onSurfaceVariant, 12);
    layout->addWidget(foot);

    // Once the view has loaded, viewerReady applies the highlights.
    connect(m_view, &PdfView::ready, this, &ReaderPane::viewerReady);
    if (m_bookmarks.memory != nullptr) {
        // The book's bookmarks as whoever writes its record leaves them (a
        // page removed in the reader is no longer shown as marked here).
        connect(m_bookmarks.memory, &ReadingMemory::bookmarksChanged, this,
                [this](const QString& key, const QList<qint64>& pages) {
                    // Events for other books are ignored.
                    if (key != m_key) return;
                    m_marks = std::set<qint64>(pages.cbegin(), pages.cend());
                    // Marks the set as followed, so a slower initial read through marksRead is
                    // ignored rather than overwriting newer pages.
                    m_marksFollowed = true;
                    render();
                });
    }
    connect(m_view, &PdfView::pageChanged, this, [this](int page) {
        // Keeps the page label and the bookmark state in step with scrolling and paging.
        m_page = page;
        render();
    });
    // No location or failure exists yet, so this first render shows the loading page.
    render();
    // A check is reused only for this same file, with a real page, and with a located or NotFound
    // result. open still compares file stamps and searches afresh if the file has changed.
    const bool known = checked && checked->path == m_path && checked->page > 0
        && (checked->located() || checked->state == QuoteCheck::State::NotFound);
    if (known) {
        SourcePaneRun::open(QPointer<ReaderPane>(this), m_path, m_block.source, m_block.quote, *checked);
    } else {
        SourcePaneRun::locate(QPointer<ReaderPane>(this), m_path, m_block.source, m_block.quote);
    }
    // The bookmarked pages are read only when there is a reading memory.
    if (m_bookmarks.memory != nullptr) SourcePaneRun::readMarks(QPointer<ReaderPane>(this), m_bookmarks.memory, m_key);
}

void ReaderPane::fitQuote()
{
    // Up to 155 px, and never so much that the page gets less than half of
    // a low pane (the dialog form on a small window). The quote and the page
    // are the only parts whose height gives, so what the others take is read
    // off the last layout, once the page has its place in it.
    int cap = std::clamp(height() / 6, 48, 155);
    if (m_view->isVisible()) {
        const int others = height() - m_quote->height() - m_view->height();
        // With a height of 600, a quote of 100 and a view of 300, the others take 200. Then
        // height/2 - others = 100, so the cap stays 100, and it never drops below 48.
        cap = std::max(48, std::min(cap, height() / 2 - others));
    }
    // The extra 12 px allow for the box's padding around its text.
    const int wanted = qCeil(m_quote->document()->size().height()) + 12;
    const int fitted = std::min(cap, wanted);
    // The height is set only when it differs, so the resize this causes ends with an unchanged
    // fit.
    if (m_quote->height() != fitted || m_quote->minimumHeight() != fitted) m_quote->setFixedHeight(fitted);
}

bool ReaderPane::eventFilter(QObject* watched, QEvent* event)
{
    // The page's new height is known only once the layout has placed it.
    if (watched == m_view && event->type() == QEvent::Resize) fitQuote();
    // The event is only observed, never consumed.
    return QWidget::eventFilter(watched, event);
}

void ReaderPane::resizeEvent(QResizeEvent* event)
{
    // The base class runs first, then the quote is refitted against the new height.
    QWidget::resizeEvent(event);
    fitQuote();
}

QString ReaderPane::statusText(const PageMatch& match)
{
    const QString n = QString::number(match.page);
    // A verified match wins over a partial one; a result that is neither is reported as an
    // unchecked candidate page.
    if (match.verified) return QStringLiteral("原句已在本地 PDF 第 ") + n + QStringLiteral(" 页核对");
    if (match.partial) return QStringLiteral("原句部分文字已匹配 PDF 第 ") + n + QStringLiteral(" 页 · 存在 OCR 差异");
    return QStringLiteral("候选 PDF 第 ") + n + QStringLiteral(" 页 · 尚未核对，请查阅原书");
}

void ReaderPane::showPassage(bool shown)
{
    m_passageShown = shown;
    render();
}

void ReaderPane::previousPage()
{
    // Paging stays within 1 to pageCount. m_page itself is updated through the view's pageChanged
    // signal.
    if (m_view->isReady() && m_page > 1) m_view->goToPage(m_page - 1);
}

void ReaderPane::nextPage()
{
    if (m_view->isReady() && m_page < m_view->pageCount()) m_view->goToPage(m_page + 1);
}

void ReaderPane::render()
{
    m_pdfButton->setPrimary(!m_passageShown);
    m_passageButton->setPrimary(m_passageShown);
    // The passage switch is independent of the PDF state below it.
    m_body->setCurrentIndex(m_passageShown ? 0 : 1);
    auto* pdfStack = static_cast<QStackedWidget*>(m_pdfPage);
    // A failure takes precedence over loading, and loading takes precedence over the located page.
    if (!m_failure.isEmpty()) {
        m_failureText->setText(m_failure);
        pdfStack->setCurrentWidget(m_failureText);
        return;
    }
    if (!m_location) {
        pdfStack->setCurrentWidget(m_loading);
        return;
    }
    pdfStack->setCurrentWidget(m_locatedPage);
    const PageMatch& match = m_location->match;
    m_status->setText(statusText(match));
    // Any result that is not verified, including a partial one, is tinted as an error.
    sourcePane::tint(m_status, match.verified ? look::scheme().primary : look::scheme().error);
    m_pageLabel->setText(QStringLiteral("PDF ") + QString::number(m_page));
    const bool marked = pageBookmarked(m_page);
    m_bookmark->setLabel(marked ? QStringLiteral("已加入书签") : QStringLiteral("加入书签"));
    m_bookmark->setGlyph(marked ? look::glyph::bookmark : look::glyph::bookmarkAdd);
    m_bookmark->setToolTip(marked ? QStringLiteral("第 %1 页已在书签中").arg(m_page)
                                  : QStringLiteral("把第 %1 页加入这本书的书签").arg(m_page));
    // Disabled when the page is already marked or a save is in progress, so bookmarkPage cannot
    // start a second one.
    m_bookmark->setEnabled(!marked && !m_bookmarking);
    m_bookmarkLine->setText(m_bookmarkMessage);
    m_bookmarkLine->setVisible(!m_bookmarkMessage.isEmpty());
}

} // namespace kelvora
