// The source pane of a text book: the local UTF-8 original read and checked
// on workers, and the excerpt shown with the quoted passage marked.
#include "reading/source_panes.h"

#include "core/errors.h"
#include "core/text_rules.h"
#include "core/worker.h"
#include "quotes/original_text.h"
#include "reading/pdf_view.h"
#include "reading/source_pane_parts.h"
#include "reading/source_pane_run.h"
#include "ui/look.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFormat>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvora {

// Reads the original and finds the quote, then hands both to the pane. Because the pane is held by
// a QPointer, it may be destroyed while either await is pending, so each handoff checks it first.
// A UserError shows its own text, and any other exception shows the generic unreadable message.
// The book's fingerprint goes to readOriginalText along with the path.
QCoro::Task<void> SourcePaneRun::read(QPointer<TextOriginalPane> pane, QString path, QString fingerprint, QString quote)
{
    try {
        // The full text is kept and moved to loaded(), because the excerpt holds only offsets into
        // it and loaded() slices the shown part out of this string.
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

// The stack's pages are added in the order progress, failure, body. The first one, progress, is
// what shows until loaded() or failedWith() switches the page.
TextOriginalPane::TextOriginalPane(AnswerBlock block, QString path, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_block(std::move(block)), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("text-original-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    layout->addWidget(sourcePane::headerRow(m_block.source.book.title, false, m_onClose, this));
    auto* kind = sourcePane::wrapped(QStringLiteral("原始文本 · UTF-8"), "original-kind", this);
    sourcePane::tint(kind, look::scheme().onSurfaceVariant, 12);
    layout->addWidget(kind);
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(sourcePane::progress({}, m_stack));
    m_failureText = sourcePane::failureLabel("original-failure", m_stack);
    m_stack->addWidget(m_failureText);
    m_body = new QTextEdit(m_stack);
    m_body->setObjectName(QStringLiteral("original-body"));
    m_body->setReadOnly(true);
    m_body->setAcceptRichText(false);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->document()->setDocumentMargin(12);
    // Read-only, but the mouse and keyboard can still select and copy the excerpt.
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_stack->addWidget(m_body);
    layout->addWidget(m_stack, 1);
    // Started last, so whichever of loaded() or failedWith() the task reaches finds the stack and
    // its pages already built. The task is not awaited; both endings emit settled().
    SourcePaneRun::read(QPointer<TextOriginalPane>(this), path, m_block.source.book.fingerprint, m_block.quote);
}

// Keeps the message for failure() and shows the failure page in place of the progress page.
void TextOriginalPane::failedWith(QString text)
{
    m_failure = std::move(text);
    m_failureText->setText(m_failure);
    m_stack->setCurrentWidget(m_failureText);
    Q_EMIT settled();
}

// Builds the whole document in order: check line, quote heading, quote, horizontal rule, excerpt
// heading, marked excerpt, and an optional note that only part is shown.
void TextOriginalPane::loaded(QString text, const TextExcerpt& excerpt)
{
    const ColorScheme& s = look::scheme();
    QTextDocument* doc = m_body->document();
    // Cleared so that a second call replaces the content rather than appending to it.
    doc->clear();
    QTextCursor cursor(doc);
    // Every text goes in as plain characters with its own format.
    QTextBlockFormat spaced;
    spaced.setBottomMargin(6);
    spaced.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    // With first set, the current block takes the spaced format instead of a new block being
    // inserted, so no empty paragraph comes before the text. The size is turned from pixels to
    // points at 72/96, so 14 px becomes 10.5 pt.
    auto line = [&cursor, &spaced](const QString& t, quint32 argb, int pixelSize, bool strong, bool first = false) {
        if (!first) cursor.insertBlock(spaced);
        else cursor.setBlockFormat(spaced);
        QTextCharFormat f;
        f.setForeground(QColor::fromRgba(argb));
        f.setFontPointSize(pixelSize * 0.75);
        f.setFontWeight(strong ? QFont::DemiBold : QFont::Normal);
        cursor.insertText(t, f);
    };
    line(excerpt.matched ? checkedLine : uncheckedLine, excerpt.matched ? s.primary : s.error, 13, true, true);
    line(QStringLiteral("引用原句"), s.onSurfaceVariant, 12, true);
    line(displayText(m_block.quote), s.onSurface, 14, false);
    // An empty block that carries only the ruler. The next block gets a default format so the rule
    // does not carry over.
    cursor.insertBlock();
    QTextBlockFormat rule;
    rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
    cursor.setBlockFormat(rule);
    cursor.insertBlock(QTextBlockFormat());
    line(excerpt.verbatim ? QStringLiteral("原文上下文") : QStringLiteral("原文开头"), s.onSurfaceVariant, 12, true, true);
    cursor.insertBlock();
    // The document position where the excerpt's first character will land. Every highlight offset
    // below is counted from here.
    const int excerptAt = cursor.position();
    // Cleaned for display in three parts, so the mark still covers the passage.
    const QString shown = text.mid(excerpt.start, excerpt.end - excerpt.start);
    // A negative markStart means there is no passage to mark. Then markFrom and markTo are both 0,
    // before and marked are empty, and the whole excerpt goes in the third part. With markStart 5
    // and markLength 3, the parts are [0,5), [5,8) and [8,end).
    const qsizetype markFrom = std::max<qsizetype>(0, excerpt.markStart);
    const qsizetype markTo = excerpt.markStart >= 0 ? excerpt.markStart + excerpt.markLength : 0;
    const QString before = displayText(shown.left(markFrom));
    const QString marked = displayText(shown.mid(markFrom, markTo - markFrom));
    // With first set, this text fills the block inserted just above, so it starts exactly at
    // excerptAt.
    line(before + marked + displayText(shown.mid(markTo)), s.onSurface, 15, false, true);
    if (excerpt.continues(text)) line(partShown, s.onSurfaceVariant, 12, false);
    if (excerpt.markStart >= 0) {
        QTextCursor mark(doc);
        // Offsets use the cleaned lengths. If before has 40 characters and marked has 12, the
        // highlight runs from excerptAt+40 to excerptAt+52. mergeCharFormat adds the background
        // and keeps the colour and size.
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
    // Called after the body has become the current page.
    if (excerpt.markStart >= 0) m_body->ensureCursorVisible();
    Q_EMIT settled();
}

} // namespace kelvora
