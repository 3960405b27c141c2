/*
 * Lays out two caller-supplied widgets, either one of them over the whole area or both side by
 * side with a draggable divider between them. The workspace reparents both slots to itself and
 * positions all three children by hand in place, which every mode change, drag, even split and
 * resize ends in. The ratio is the reader's share of the width left after the divider. A drag
 * stores it already clamped, while an even split stores 0.5 as is; the stored value is clamped
 * again to the current width each time it is used.
 */
#include "reading/reading_workspace.h"

#include "ui/look.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kelvora {
namespace {

// The divider: a thin strip with a small handle, dragged sideways and
// double-clicked to split evenly again.
class Divider : public QWidget {
public:
    explicit Divider(ReadingWorkspace* workspace) : QWidget(workspace), m_workspace(workspace)
    {
        setObjectName(QStringLiteral("reading-divider"));
        setCursor(Qt::SizeHorCursor);
        setToolTip(QStringLiteral("拖动调整宽度 · 双击恢复平分"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(look::scheme().background));
        p.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), QColor::fromRgba(look::scheme().outlineVariant));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(look::scheme().outline));
        p.drawRoundedRect(QRectF((width() - 3) / 2.0, (height() - 42) / 2.0, 3, 42), 1.5, 1.5);
    }
    // Global coordinates are used because each drag moves this widget, which would shift any
    // position measured inside it.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) m_from = event->globalPosition().x();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton)) return;
        const double x = event->globalPosition().x();
        // Passes only the movement since the previous event, so each increment is applied to the
        // ratio the workspace is currently using.
        m_workspace->dragDivider(x - m_from);
        m_from = x;
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { m_workspace->evenSplit(); }

private:
    ReadingWorkspace* m_workspace;
    double m_from = 0;
};

} // namespace

ReadingWorkspace::ReadingWorkspace(QWidget* readerSlot, QWidget* answerSlot, QWidget* parent)
    : QWidget(parent), m_reader(readerSlot), m_answers(answerSlot), m_divider(new Divider(this))
{
    setObjectName(QStringLiteral("reading-workspace"));
    m_reader->setParent(this);
    m_answers->setParent(this);
    // Applies the initial mode, 1, so only the answer slot shows until a caller changes it.
    setMode(m_mode);
}

// The smallest share either slot may get: 320 pixels of the content width, held between 30 and 45
// percent. With 1000 pixels of content that is 0.32. With 600 it would be 0.53, which becomes
// 0.45, so both slots shrink below 320 pixels together. With 2000 it is 0.3, and a zero or
// negative width gives 0.45.
double ReadingWorkspace::minimumFraction(double contentWidth)
{
    if (contentWidth <= 0) return 0.45;
    return std::clamp(leastSlotWidth / contentWidth, 0.3, 0.45);
}

double ReadingWorkspace::ratioInUse() const
{
    const double m = minimumFraction(contentWidth());
    return std::clamp(m_ratio, m, 1 - m);
}

void ReadingWorkspace::setMode(int mode)
{
    m_mode = mode;
    m_reader->setVisible(mode != 1);
    m_answers->setVisible(mode != 0);
    m_divider->setVisible(mode == 2);
    place();
}

void ReadingWorkspace::dragDivider(double dx)
{
    const double c = contentWidth();
    if (c <= 0) return;
    const double m = minimumFraction(c);
    // Starting from the clamped ratio rather than the stored one means a drag takes effect at
    // once, even if the stored ratio lies outside the current range.
    m_ratio = std::clamp(ratioInUse() + dx / c, m, 1 - m);
    place();
}

void ReadingWorkspace::evenSplit()
{
    m_ratio = 0.5;
    place();
}

void ReadingWorkspace::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void ReadingWorkspace::place()
{
    const int h = height();
    if (m_mode != 2) {
        (m_mode == 1 ? m_answers : m_reader)->setGeometry(0, 0, width(), h);
        return;
    }
    const double c = contentWidth();
    // Example: a width of 1012 leaves 1000 of content. At ratio 0.5 the reader gets 0 to 500, the
    // divider 500 to 512, and the answers 512 to 1012.
    const int readerWidth = std::max(0, qRound(ratioInUse() * c));
    m_reader->setGeometry(0, 0, readerWidth, h);
    m_divider->setGeometry(readerWidth, 0, dividerWidth, h);
    m_answers->setGeometry(readerWidth + dividerWidth, 0, std::max(0, width() - readerWidth - dividerWidth), h);
}

} // namespace kelvora
