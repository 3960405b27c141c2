// The reader's floating toolbar and header row: drawn from the reader's
// state, shown while in use and faded out two seconds after.
#include "ui/look.h"
#include "reading/book_reader.h"
#include "reading/reader_header_controller.h"
#include "reading/reader_toolbar.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QTextEdit>
#include <QToolButton>

namespace kelvora {

// Redraws the toolbar and header row from the reader's state. An unknown page count shows as "…",
// so a PDF at page 3 before it is ready reads "PDF 3 / …".
void BookReader::render()
{
    const bool known = m_pageCount > 0;
    const QString kind = m_pdf ? QStringLiteral("PDF") : QStringLiteral("文本");
    m_tools->pageLabel->setText(QStringLiteral("%1 %2 / %3").arg(kind).arg(m_page).arg(known ? QString::number(m_pageCount) : QStringLiteral("…")));
    m_tools->previous->setEnabled(m_page >= 2);
    // With a count of 0, m_page (at least 1) is never below it, so next stays disabled until pages
    // are known.
    m_tools->next->setEnabled(m_page < m_pageCount);
    m_tools->jump->setEnabled(m_pageCount >= 1);
    m_tools->pageMessage->setText(m_pageMessage);
    m_tools->pageMessage->setVisible(!m_pageMessage.isEmpty());
    m_tools->memoryMessage->setText(m_memoryMessage);
    m_tools->memoryMessage->setVisible(!m_memoryMessage.isEmpty());

    const bool marked = m_position.bookmarks.contains(m_page);
    // The bookmark buttons wait for a known page count and a loaded record, because addBookmark
    // refuses to save without the record.
    const bool canMark = known && m_recordLoaded;
    m_headerRow->toggle->setIcon(look::icon(marked ? look::glyph::bookmark : look::glyph::bookmarkAdd,
                                            QColor::fromRgba(look::seedColor), 20));
    m_headerRow->toggle->setToolTip(marked ? QStringLiteral("取消当前页书签") : QStringLiteral("保存当前页书签"));
    m_headerRow->toggle->setEnabled(canMark);
    m_headerRow->list->setText(QStringLiteral("书签 %1").arg(m_position.bookmarks.size()));
    m_headerRow->list->setEnabled(canMark);

    // Reapplied on every render because a page or memory message that just appeared must bring the
    // toolbar back.
    setToolsShown(m_toolsShown);
    placeOverlays();
    // The controller may be gone (the QPointer is then null) or may now show another reader; only
    // this reader's own header is refreshed.
    if (m_headerController && m_headerController->reader() == this) m_headerController->refresh();
}

// A pending page or memory message keeps the toolbar visible even after a hide.
bool BookReader::toolsVisible() const { return m_toolsShown || !m_pageMessage.isEmpty() || !m_memoryMessage.isEmpty(); }

void BookReader::setToolsShown(bool shown)
{
    m_toolsShown = shown;
    const bool visible = toolsVisible();
    const double target = visible ? 1.0 : 0.0;
    QFrame* frame = m_tools->frame;
    // Set before the early returns, so a hidden toolbar lets clicks through even while its fade is
    // still running.
    frame->setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
    // Returns when a fade toward the same opacity is already running, or the opacity is already
    // there, so repeated calls never restart it.
    if (m_tools->fade->endValue().toDouble() == target && m_tools->fade->state() == QAbstractAnimation::Running) return;
    if (m_tools->opacity->opacity() == target) return;
    m_tools->fade->stop();
    // Starts from the current opacity, so reversing mid-fade carries on from where it stands.
    m_tools->fade->setStartValue(m_tools->opacity->opacity());
    m_tools->fade->setEndValue(target);
    m_tools->fade->start();
}

void BookReader::showTools()
{
    m_hideTimer.reset();
    if (!m_toolsShown) setToolsShown(true);
}

// Each call replaces the held handle. After hideDelay (2000 ms) the toolbar hides unless the
// pointer is on it or the page field has focus; leaving or losing focus schedules the hide again.
void BookReader::scheduleHide()
{
    m_hideTimer = m_timers.start(hideDelay, [this] {
        if (m_pointerOnTools || m_tools->pageField->hasFocus()) return;
        setToolsShown(false);
    });
}

void BookReader::placeOverlays()
{
    QFrame* frame = m_tools->frame;
    // The width is capped at 560 and kept 16 px in from each side: a 400 px reader gets a 368 px
    // toolbar at x = 16.
    const int width = std::min(560, std::max(0, this->width() - 32));
    const int height = frame->sizeHint().height();
    frame->setGeometry((this->width() - width) / 2, this->height() - handleHeight - height - 6, width, height);
    m_handleStrip->setGeometry(0, this->height() - handleHeight, this->width(), handleHeight);
    // The strip is raised first and the frame second, so the toolbar ends up above the strip.
    m_handleStrip->raise();
    frame->raise();
}

void BookReader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
    applyTextLayout();
}

bool BookReader::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_tools->pageField) {
        if (type == QEvent::FocusIn) showTools();
        if (type == QEvent::FocusOut) scheduleHide();
    } else if (watched == m_tools->frame) {
        if (type == QEvent::Enter) {
            m_pointerOnTools = true;
            showTools();
        } else if (type == QEvent::Leave) {
            m_pointerOnTools = false;
            scheduleHide();
        }
    } else if (watched == m_handleStrip) {
        if (type == QEvent::Enter || type == QEvent::MouseButtonPress) showTools();
    }
    // Events are only watched, never consumed.
    return QWidget::eventFilter(watched, event);
}

} // namespace kelvora
