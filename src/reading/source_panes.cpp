#include "reading/source_panes.h"

#include "core/file_names.h"
#include "ui/look.h"
#include "ui/soft_button.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text_rules.h"
#include "core/worker.h"
#include "reading/book_pages.h"
#include "reading/book_reader.h"
#include "reading/original_text.h"
#include "reading/pdf_view.h"
#include "storage/reading_memory.h"
#include "reading/source_pane_parts.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QtMath>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace kelvora {

using namespace sourcePane;

namespace {

QColor colour(quint32 argb) { return QColor::fromRgba(argb); }

} // namespace

// The pane's asynchronous steps. Each holds only a guarded pointer to its
// pane: a pane closed meanwhile is not touched.
struct SourcePaneRun {
    static QCoro::Task<void> locate(QPointer<ReaderPane> pane, QString path, Source source, QString quote)
    {
        bool failed = false;
        try {
            // A pane closed during a scan of the whole book stops the scan.
            std::function<bool()> stillWanted = [pane] { return !pane.isNull(); };
            QuoteLocation location = co_await findQuote(path, source, quote, std::move(stillWanted));
            if (pane) pane->located(std::move(location));
        } catch (const UserError& e) {
            if (pane) pane->failedWith(e.text());
        } catch (...) {
            failed = true;
        }
        if (!failed || !pane) co_return;
        // Told apart at the moment of failing, on a worker: a file that is
        // gone, or one the engine could not read.
        const bool present = co_await onWorker(nullptr, &files::exists, path);
        if (pane) pane->failedWith(present ? ReaderPane::openFailed : ReaderPane::pdfMissing);
    }

    // The page a check on arrival found, opened directly while the file is
    // the one that was checked (the same stamp); otherwise searched afresh.
    static QCoro::Task<void> open(QPointer<ReaderPane> pane, QString path, Source source, QString quote,
                                  QuoteCheck checked)
    {
        const FileStamp now = co_await onWorker(nullptr, &FileStamp::of, path);
        if (!pane) co_return;
        if (now != checked.stamp) {
            co_await locate(pane, path, source, quote);
            co_return;
        }
        const PageMatch match{checked.page, checked.state == QuoteCheck::State::Verified,
                              checked.state == QuoteCheck::State::Partial};
        bool failed = false;
        try {
            QuoteLocation location = co_await outlineMatch(path, quote, match);
            if (pane) pane->located(std::move(location));
        } catch (...) {
            failed = true;
        }
        if (failed && pane) co_await locate(pane, path, source, quote);
    }

    static QCoro::Task<void> readMarks(QPointer<ReaderPane> pane, ReadingMemory* memory, QString key)
    {
        try {
            const ReadingPosition position = co_await memory->read(key);
            if (pane) pane->marksRead(std::set<qint64>(position.bookmarks.cbegin(), position.bookmarks.cend()));
        } catch (...) {
            // Told when the user asks for a bookmark.
        }
    }

    // No reader holds the book: the page is merged into the record in its
    // write chain, so a save queued beside it cannot drop it.
    static QCoro::Task<void> bookmark(QPointer<ReaderPane> pane, ReadingMemory* memory, QString key, int page)
    {
        try {
            // A damaged record is never written over: told apart before the merge.
            co_await memory->read(key);
        } catch (...) {
            if (pane) pane->bookmarkDone(0, BookReader::recordUnreadable);
            co_return;
        }
        try {
            co_await memory->addBookmark(key, page);
        } catch (...) {
            if (pane) pane->bookmarkDone(0, BookReader::saveFailed);
            co_return;
        }
        if (pane) pane->bookmarkDone(page, {});
    }

    static QCoro::Task<void> read(QPointer<TextOriginalPane> pane, QString path, QString fingerprint, QString quote)
    {
        try {
            QString text = co_await readOriginalText(path, fingerprint);
            // Finding the quote in up to 10 MB of text is work for a worker too.
            const TextExcerpt excerpt = co_await onWorker(nullptr, &excerptFor, text, quote);
            if (pane) pane->loaded(std::move(text), excerpt);
        } catch (const UserError& e) {
            if (pane) pane->failedWith(e.text());
        } catch (...) {
            if (pane) pane->failedWith(TextOriginalPane::unreadable);
        }
    }
};

ReaderPane::ReaderPane(AnswerBlock block, QString path, std::function<void()> onClose, PageBookmarks bookmarks,
                       QWidget* parent, std::optional<QuoteCheck> checked)
    : QWidget(parent),
      m_block(std::move(block)),
      m_path(std::move(path)),
      m_onClose(std::move(onClose)),
      m_bookmarks(std::move(bookmarks)),
      m_key(ReadingMemory::keyFor(m_block.source.book.withPath(m_path)))
{
    setObjectName(QStringLiteral("reader-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    layout->addWidget(headerRow(m_block.source.book.title, true, m_onClose, this));

    auto* switches = new QHBoxLayout;
    switches->setSpacing(6);
    m_pdfButton = new SoftButton(QStringLiteral("原始 PDF"), std::nullopt, false, this);
    m_pdfButton->setObjectName(QStringLiteral("show-pdf"));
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
    quote->setPlainText(QStringLiteral("引用原句\n") + displayText(m_block.quote));
    quote->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    quote->setFrameShape(QFrame::NoFrame);
    quote->setStyleSheet(QStringLiteral("QTextEdit { background: %1; border-radius: 10px; padding: 4px; }")
                             .arg(colour(look::scheme().surfaceVariant).name()));
    QTextCursor heading(quote->document()->firstBlock());
    heading.select(QTextCursor::BlockUnderCursor);
    QTextCharFormat small;
    small.setForeground(colour(look::scheme().onSurfaceVariant));
    small.setFontPointSize(12 * 0.75);
    heading.mergeCharFormat(small);
    quote->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_quote = quote;
    connect(quote->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitQuote(); });
    layout->addWidget(quote);

    m_body = new QStackedWidget(this);
    m_body->addWidget(selectableText(displayText(m_block.source.text), "source-passage", m_body));
    m_pdfPage = new QStackedWidget(m_body);
    auto* pdfStack = static_cast<QStackedWidget*>(m_pdfPage);
    m_loading = progress(locating, pdfStack);
    pdfStack->addWidget(m_loading);
    m_failureText = failureLabel("source-failure", pdfStack);
    pdfStack->addWidget(m_failureText);
    m_locatedPage = new QWidget(pdfStack);
    auto* located = new QVBoxLayout(m_locatedPage);
    located->setContentsMargins(0, 0, 0, 0);
    located->setSpacing(6);
    // The status and, beside it, the one-click bookmark of the page shown.
    auto* statusRow = new QHBoxLayout;
    m_status = wrapped({}, "source-status", m_locatedPage);
    statusRow->addWidget(m_status, 1);
    m_bookmark = new SoftButton(QStringLiteral("加入书签"), look::glyph::bookmarkAdd, false, m_locatedPage);
    m_bookmark->setObjectName(QStringLiteral("source-bookmark"));
    m_bookmark->setAction([this] { bookmarkPage(); });
    statusRow->addWidget(m_bookmark);
    located->addLayout(statusRow);
    m_view = new PdfView(m_locatedPage);
    m_view->setObjectName(QStringLiteral("source-pdf-view"));
    located->addWidget(m_view, 1);
    m_view->installEventFilter(this);
    auto* nav = new QHBoxLayout;
    nav->setSpacing(4);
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
        if (m_view->isReady()) m_view->zoomIn();
    });
    button(QStringLiteral("缩小"), "source-zoom-out", look::glyph::zoomOut, [this] {
        if (m_view->isReady()) m_view->zoomOut();
    });
    nav->addStretch();
    located->addLayout(nav);
    m_bookmarkLine = wrapped({}, "source-bookmark-message", m_locatedPage);
    tint(m_bookmarkLine, look::scheme().error, 12);
    located->addWidget(m_bookmarkLine);
    pdfStack->addWidget(m_locatedPage);
    m_body->addWidget(m_pdfPage);
    layout->addWidget(m_body, 1);

    auto* foot = wrapped(footer, "source-footer", this);
    tint(foot, look::scheme().onSurfaceVariant, 12);
    layout->addWidget(foot);

    connect(m_view, &PdfView::ready, this, &ReaderPane::viewerReady);
    if (m_bookmarks.memory != nullptr) {
        // The book's bookmarks as whoever writes its record leaves them (a
        // page removed in the reader is no longer shown as marked here).
        connect(m_bookmarks.memory, &ReadingMemory::bookmarksChanged, this,
                [this](const QString& key, const QList<qint64>& pages) {
                    if (key != m_key) return;
                    m_marks = std::set<qint64>(pages.cbegin(), pages.cend());
                    m_marksFollowed = true;
                    render();
                });
    }
    connect(m_view, &PdfView::pageChanged, this, [this](int page) {
        m_page = page;
        render();
    });
    render();
    const bool known = checked && checked->path == m_path && checked->page > 0
        && (checked->located() || checked->state == QuoteCheck::State::NotFound);
    if (known) {
        SourcePaneRun::open(QPointer<ReaderPane>(this), m_path, m_block.source, m_block.quote, *checked);
    } else {
        SourcePaneRun::locate(QPointer<ReaderPane>(this), m_path, m_block.source, m_block.quote);
    }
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
        cap = std::max(48, std::min(cap, height() / 2 - others));
    }
    const int wanted = qCeil(m_quote->document()->size().height()) + 12;
    const int fitted = std::min(cap, wanted);
    if (m_quote->height() != fitted || m_quote->minimumHeight() != fitted) m_quote->setFixedHeight(fitted);
}

bool ReaderPane::eventFilter(QObject* watched, QEvent* event)
{
    // The page's new height is known only once the layout has placed it.
    if (watched == m_view && event->type() == QEvent::Resize) fitQuote();
    return QWidget::eventFilter(watched, event);
}

void ReaderPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitQuote();
}

QString ReaderPane::statusText(const PageMatch& match)
{
    const QString n = QString::number(match.page);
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
    if (m_view->isReady() && m_page > 1) m_view->goToPage(m_page - 1);
}

void ReaderPane::nextPage()
{
    if (m_view->isReady() && m_page < m_view->pageCount()) m_view->goToPage(m_page + 1);
}

void ReaderPane::bookmarkPage()
{
    if (!m_view->isReady() || m_bookmarking || pageBookmarked(m_page)) return;
    const int page = m_page;
    if (m_bookmarks.openReader && m_bookmarks.openReader(m_key, page)) {
        bookmarkDone(page, {});
        return;
    }
    if (m_bookmarks.memory == nullptr) return;
    m_bookmarking = true;
    render();
    SourcePaneRun::bookmark(QPointer<ReaderPane>(this), m_bookmarks.memory, m_key, page);
}

void ReaderPane::located(QuoteLocation location)
{
    m_page = location.match.page;
    m_location = std::move(location);
    // The document the locator outlined the quote in is the file it proved
    // to be the book's: shown as it is, not opened again.
    if (m_location->document) {
        m_view->open(m_location->document, m_page);
    } else {
        m_view->open(m_path, m_page);
    }
    render();
    Q_EMIT settled();
}

void ReaderPane::failedWith(QString text)
{
    m_failure = std::move(text);
    render();
    Q_EMIT settled();
}

void ReaderPane::viewerReady()
{
    QList<PdfView::Highlight> marks;
    for (const PageHighlight& h : m_location->highlights) marks.append(PdfView::Highlight{h.page, h.polygons});
    m_view->setHighlights(marks);
    m_view->revealHighlight();
    m_page = m_view->currentPage();
    render();
    Q_EMIT highlighted();
}

void ReaderPane::marksRead(std::set<qint64> marks)
{
    // A change seen since the read started is newer than what it read.
    if (m_marksFollowed) return;
    m_marks = std::move(marks);
    render();
}

void ReaderPane::bookmarkDone(int page, QString message)
{
    m_bookmarking = false;
    if (page > 0) m_marks.insert(page);
    m_bookmarkMessage = std::move(message);
    render();
    Q_EMIT bookmarked();
}

void ReaderPane::render()
{
    m_pdfButton->setPrimary(!m_passageShown);
    m_passageButton->setPrimary(m_passageShown);
    m_body->setCurrentIndex(m_passageShown ? 0 : 1);
    auto* pdfStack = static_cast<QStackedWidget*>(m_pdfPage);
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
    tint(m_status, match.verified ? look::scheme().primary : look::scheme().error);
    m_pageLabel->setText(QStringLiteral("PDF ") + QString::number(m_page));
    const bool marked = pageBookmarked(m_page);
    m_bookmark->setLabel(marked ? QStringLiteral("已加入书签") : QStringLiteral("加入书签"));
    m_bookmark->setGlyph(marked ? look::glyph::bookmark : look::glyph::bookmarkAdd);
    m_bookmark->setToolTip(marked ? QStringLiteral("第 %1 页已在书签中").arg(m_page)
                                  : QStringLiteral("把第 %1 页加入这本书的书签").arg(m_page));
    m_bookmark->setEnabled(!marked && !m_bookmarking);
    m_bookmarkLine->setText(m_bookmarkMessage);
    m_bookmarkLine->setVisible(!m_bookmarkMessage.isEmpty());
}

TextOriginalPane::TextOriginalPane(AnswerBlock block, QString path, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_block(std::move(block)), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("text-original-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    layout->addWidget(headerRow(m_block.source.book.title, false, m_onClose, this));
    auto* kind = wrapped(QStringLiteral("原始文本 · UTF-8"), "original-kind", this);
    tint(kind, look::scheme().onSurfaceVariant, 12);
    layout->addWidget(kind);
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(progress({}, m_stack));
    m_failureText = failureLabel("original-failure", m_stack);
    m_stack->addWidget(m_failureText);
    m_body = new QTextEdit(m_stack);
    m_body->setObjectName(QStringLiteral("original-body"));
    m_body->setReadOnly(true);
    m_body->setAcceptRichText(false);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->document()->setDocumentMargin(12);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_stack->addWidget(m_body);
    layout->addWidget(m_stack, 1);
    SourcePaneRun::read(QPointer<TextOriginalPane>(this), path, m_block.source.book.fingerprint, m_block.quote);
}

void TextOriginalPane::failedWith(QString text)
{
    m_failure = std::move(text);
    m_failureText->setText(m_failure);
    m_stack->setCurrentWidget(m_failureText);
    Q_EMIT settled();
}

void TextOriginalPane::loaded(QString text, const TextExcerpt& excerpt)
{
    const ColorScheme& s = look::scheme();
    QTextDocument* doc = m_body->document();
    doc->clear();
    QTextCursor cursor(doc);
    // Every text goes in as plain characters with its own format.
    QTextBlockFormat spaced;
    spaced.setBottomMargin(6);
    spaced.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    auto line = [&cursor, &spaced](const QString& t, quint32 argb, int pixelSize, bool strong, bool first = false) {
        if (!first) cursor.insertBlock(spaced);
        else cursor.setBlockFormat(spaced);
        QTextCharFormat f;
        f.setForeground(colour(argb));
        f.setFontPointSize(pixelSize * 0.75);
        f.setFontWeight(strong ? QFont::DemiBold : QFont::Normal);
        cursor.insertText(t, f);
    };
    line(excerpt.matched ? checkedLine : uncheckedLine, excerpt.matched ? s.primary : s.error, 13, true, true);
    line(QStringLiteral("引用原句"), s.onSurfaceVariant, 12, true);
    line(displayText(m_block.quote), s.onSurface, 14, false);
    cursor.insertBlock();
    QTextBlockFormat rule;
    rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
    cursor.setBlockFormat(rule);
    cursor.insertBlock(QTextBlockFormat());
    line(excerpt.verbatim ? QStringLiteral("原文上下文") : QStringLiteral("原文开头"), s.onSurfaceVariant, 12, true, true);
    cursor.insertBlock();
    const int excerptAt = cursor.position();
    // Cleaned for display in three parts, so the mark still covers the passage.
    const QString shown = text.mid(excerpt.start, excerpt.end - excerpt.start);
    const qsizetype markFrom = std::max<qsizetype>(0, excerpt.markStart);
    const qsizetype markTo = excerpt.markStart >= 0 ? excerpt.markStart + excerpt.markLength : 0;
    const QString before = displayText(shown.left(markFrom));
    const QString marked = displayText(shown.mid(markFrom, markTo - markFrom));
    line(before + marked + displayText(shown.mid(markTo)), s.onSurface, 15, false, true);
    if (excerpt.continues(text)) line(partShown, s.onSurfaceVariant, 12, false);
    if (excerpt.markStart >= 0) {
        QTextCursor mark(doc);
        mark.setPosition(excerptAt + int(before.size()));
        mark.setPosition(excerptAt + int(before.size() + marked.size()), QTextCursor::KeepAnchor);
        QTextCharFormat highlight;
        highlight.setBackground(PdfView::markerColour());
        mark.mergeCharFormat(highlight);
        // The passage in view, without a selection over it.
        QTextCursor at(doc);
        at.setPosition(excerptAt + int(before.size() + marked.size()));
        m_body->setTextCursor(at);
    }
    m_loaded = true;
    m_stack->setCurrentWidget(m_body);
    if (excerpt.markStart >= 0) m_body->ensureCursorVisible();
    Q_EMIT settled();
}

QWidget* makeSourcePane(const AnswerBlock& block, const QString& path, std::function<void()> onClose,
                        PageBookmarks bookmarks, QWidget* parent, const std::optional<QuoteCheck>& checked)
{
    if (fileNames::isPdf(path)) {
        return new ReaderPane(block, path, std::move(onClose), std::move(bookmarks), parent, checked);
    }
    return new TextOriginalPane(block, path, std::move(onClose), parent);
}

} // namespace kelvora
