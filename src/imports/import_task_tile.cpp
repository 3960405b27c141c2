/*
 * Draws one import task as a card and keeps it current. The owner builds the tile once per task
 * id, then calls display again whenever the task changes, passing the callbacks its buttons should
 * run. display sets the icon, colours, stage text, progress bar and which of the three buttons
 * show, and it re-fits the title only when the title text changed; resizeEvent re-fits it at every
 * width change. ThinProgress is the card's bar: display feeds it a fraction while uploading and
 * sets it sliding otherwise. The frame's object name, built from the id, is what its stylesheet
 * selects.
 */
#include "imports/import_task_tile.h"

#include "ui/look.h"
#include "ui/soft_button.h"
#include "imports/import_pane.h"
#include "imports/screen_text.h"
#include "storage/import_task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvora {
namespace {

namespace glyph {
inline constexpr char16_t error = 0xE000;
inline constexpr char16_t description = 0xE873;
inline constexpr char16_t refresh = 0xE5D5;
inline constexpr char16_t send = 0xE163;
inline constexpr char16_t remove = 0xE872;
} // namespace glyph

// The text in at most two lines of `width`, the second cut with an ellipsis.
QString twoLines(const QString& text, const QFont& font, int width)
{
    // Before the label has been laid out its width can be zero or less, so the text is returned
    // unsplit; resizeEvent calls fitTitle again once a width exists.
    if (width <= 0) return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // Without a valid first line there is nothing to split, so the text is returned as it came.
    if (!first.isValid()) {
        layout.endLayout();
        return text;
    }
    first.setLineWidth(width);
    // Gives how many characters fit on the first line at `width`. Example: a 50-character title of
    // which 20 fit becomes those 20, a newline, then the other 30 elided to one line.
    const int cut = first.textLength();
    layout.endLayout();
    // The whole text fits on one line, so no break or ellipsis is added.
    if (cut >= text.size()) return text;
    const QFontMetrics metrics(font);
    return text.left(cut) + QChar(u'\n') + metrics.elidedText(text.mid(cut), Qt::ElideRight, width);
}

} // namespace

// A thin bar: a fraction, or a short segment sliding along the track while
// the length of the work is unknown. It animates itself only while shown.
class ThinProgress : public QWidget {
public:
    explicit ThinProgress(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(4);
        m_slide.setInterval(40);
        QObject::connect(&m_slide, &QTimer::timeout, this, [this] {
            // Each 40 ms tick moves the phase by 2 through the even values 0 to 128, so one sweep
            // takes 65 ticks, about 2.6 s.
            m_phase = (m_phase + 2) % 130;
            update();
        });
    }

    void setFraction(double fraction)
    {
        setProperty("indeterminate", false);
        setProperty("fraction", fraction);
        m_fraction = fraction;
        // A known fraction is drawn still, so the sliding timer stops.
        m_slide.stop();
        update();
    }

    void setIndeterminate()
    {
        setProperty("indeterminate", true);
        setProperty("fraction", QVariant());
        m_fraction = -1;
        // A hidden bar does not start the timer here; showEvent starts it once the bar is shown.
        if (isVisible() && !m_slide.isActive()) m_slide.start();
        update();
    }

protected:
    void showEvent(QShowEvent*) override
    {
        // Only the indeterminate state, with the fraction below zero, animates.
        if (m_fraction < 0) m_slide.start();
    }
    void hideEvent(QHideEvent*) override { m_slide.stop(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF track = rect();
        const qreal radius = track.height() / 2;
        painter.setBrush(QColor::fromRgba(look::scheme().surfaceVariant));
        painter.drawRoundedRect(track, radius, radius);
        painter.setBrush(QColor::fromRgba(look::scheme().primary));
        if (m_fraction >= 0) {
            // Example: fraction 0.5 on a 200 px track fills 100 px from the left.
            painter.drawRoundedRect(QRectF(0, 0, track.width() * m_fraction, track.height()), radius, radius);
            return;
        }
        // A segment of 30 % of the track entering on the left and leaving on the right.
        const qreal segment = track.width() * 0.3;
        // Phase 0 puts the segment fully off the left edge (at −0.3 × width), and phase 100 ends
        // it exactly at the right edge. Intersecting with the track clips whatever lies outside
        // it.
        const qreal left = (m_phase / 100.0) * track.width() - segment;
        painter.drawRoundedRect(QRectF(left, 0, segment, track.height()).intersected(track), radius, radius);
    }

private:
    QTimer m_slide;
    // Below zero means indeterminate, which is how a new bar starts.
    double m_fraction = -1;
    int m_phase = 0;
};

ImportTaskTile::ImportTaskTile(const QString& id, QWidget* parent) : QFrame(parent)
{
    // Gives this frame the id-based name that display's stylesheet selects, so the border and
    // background apply to this frame and not to its child labels.
    setObjectName(QStringLiteral("import-task-") + id);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("task-icon"));
    m_icon->setFixedSize(24, 24);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(6);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    m_title = screenText({}, QStringLiteral("task-title"), this, 14, look::seedColor);
    m_title->setWordWrap(false);
    m_title->setMinimumWidth(40);
    // An ignored horizontal size keeps a long title from widening the tile; the width the title
    // does get is what fitTitle cuts its text to.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_stage = screenText({}, QStringLiteral("task-stage"), this, 12, look::seedColor);
    m_stage->setWordWrap(false);
    head->addWidget(m_title, 1);
    head->addWidget(m_stage, 0, Qt::AlignTop);
    column->addLayout(head);
    m_bar = new ThinProgress(this);
    m_bar->setObjectName(QStringLiteral("task-progress"));
    column->addWidget(m_bar);
    m_status = screenText({}, QStringLiteral("task-status"), this, 12, look::scheme().onSurfaceVariant);
    column->addWidget(m_status);
    column->addStretch(1);
    row->addLayout(column, 1);
    auto* actions = new QVBoxLayout();
    actions->setSpacing(6);
    // The main action starts blank; display sets its label, glyph and callback to match the task.
    m_action = new SoftButton(QString(), std::nullopt, false, this);
    m_action->setObjectName(QStringLiteral("task-action"));
    actions->addWidget(m_action);
    m_resend = new SoftButton(QStringLiteral("重新提交"), glyph::send, false, this);
    m_resend->setObjectName(QStringLiteral("task-resend"));
    actions->addWidget(m_resend);
    m_remove = new SoftButton(QStringLiteral("移除任务"), glyph::remove, false, this);
    m_remove->setObjectName(QStringLiteral("task-remove"));
    actions->addWidget(m_remove);
    row->addLayout(actions);
}

void ImportTaskTile::display(const ImportTask& task, bool running, Timestamp now, std::function<void()> ask,
                             std::function<void()> retry, std::function<void()> remove, std::function<void()> resend)
{
    const ColorScheme& s = look::scheme();
    // The stage is compared as a string; "failed" drives the error colours, the retry action and
    // the remove and resend buttons.
    const bool failed = task.stage == QLatin1String("failed");
    const quint32 accent = failed ? s.error : look::seedColor;
    setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid %2; border-radius: 14px; }")
                      .arg(objectName(), look::cssColour(failed ? s.error : s.outlineVariant)));
    // Ready is checked first, so a ready task gets the check icon whatever else holds.
    const char16_t icon = task.ready() ? look::glyph::checkCircle : failed ? glyph::error : glyph::description;
    m_icon->setPixmap(look::icon(icon, QColor::fromRgba(task.ready() ? s.primary : accent), 22).pixmap(22, 22));
    m_icon->setProperty("glyph", static_cast<int>(icon));
    // Re-fitting only on a new title avoids touching the label on every refresh; resizes re-fit it
    // anyway.
    if (m_fullTitle != task.title) {
        m_fullTitle = task.title;
        m_title->setToolTip(look::plainToolTip(task.title));
        fitTitle();
    }
    m_stage->setText(task.label());
    m_stage->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(accent)));
    // Visibility is set before the bar's mode: once hidden, setIndeterminate does not start the
    // timer, so an inactive task's bar stays still.
    m_bar->setVisible(task.active());
    if (task.stage == QLatin1String("uploading")) {
        m_bar->setFraction(ImportPane::progressOf(task));
    } else {
        m_bar->setIndeterminate();
    }
    m_status->setText(ImportPane::statusLine(task, now));
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(failed ? s.error : s.onSurfaceVariant)));
    const bool offered = task.ready() || failed;
    // While a run holds the task, the action is hidden and given an empty callback, so it cannot
    // fire.
    m_action->setVisible(offered && !running);
    if (task.ready()) {
        m_action->setLabel(QStringLiteral("选中并提问"));
        m_action->setGlyph(look::glyph::arrowForward);
        m_action->setAction(running ? std::function<void()>() : std::move(ask));
    } else if (failed) {
        m_action->setLabel(QStringLiteral("重试 / 核对进度"));
        m_action->setGlyph(glyph::refresh);
        m_action->setAction(running ? std::function<void()>() : std::move(retry));
    } else {
        // A task that is neither ready nor failed offers no action.
        m_action->setAction({});
    }
    // Remove shows only for a failed task that no run holds; resend also needs
    // task.resendOffered(). Hidden buttons get empty callbacks.
    const bool stopped = failed && !running;
    m_remove->setVisible(stopped);
    m_remove->setAction(stopped ? std::move(remove) : std::function<void()>());
    const bool resendable = stopped && task.resendOffered();
    m_resend->setVisible(resendable);
    m_resend->setAction(resendable ? std::move(resend) : std::function<void()>());
}

void ImportTaskTile::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    fitTitle();
}

void ImportTaskTile::fitTitle()
{
    const QString shown = twoLines(m_fullTitle, m_title->font(), m_title->width());
    // Returning when the text is unchanged keeps the height from being set again on every resize.
    if (shown == m_title->text()) return;
    m_title->setText(shown);
    // The height of the lines shown, so a second line is never clipped.
    m_title->setFixedHeight(QFontMetrics(m_title->font()).lineSpacing() * (shown.count(QChar(u'\n')) + 1));
}

} // namespace kelvora
