/*
 * Shows a heading text cut to at most foldedLines lines, with a flat button under it that shows or
 * hides the rest. fit lays the text out with QTextLayout in the label's font at the widget's
 * width. When there are more lines than foldedLines, it shows the button and builds the folded
 * text from the first lines plus an elided last one. m_fittedWidth holds the width last fitted, so
 * resizes that keep the width skip the layout. setText and the button reset it to -1 to force a
 * refit.
 */
#include "home/folded_heading.h"

#include "ui/look.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvora {
namespace {

// Where each line of `text` starts when laid out at `width`.
QList<int> lineStarts(const QString& text, const QFont& font, int width)
{
    QList<int> starts;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each line gets the width before its start offset is read. The loop ends when createLine
    // gives an invalid line because the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.append(line.textStart());
    }
    layout.endLayout();
    return starts;
}

} // namespace

FoldedHeading::FoldedHeading(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_label = look::plainLabel(this);
    m_label->setObjectName(QStringLiteral("answer-heading"));
    QFont font = m_label->font();
    font.setPixelSize(25);
    font.setWeight(QFont::DemiBold);
    m_label->setFont(font);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_label);
    m_toggle = new QPushButton(QStringLiteral("展开"), this);
    m_toggle->setObjectName(QStringLiteral("expand-heading"));
    m_toggle->setFlat(true);
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0; color: %1; text-align: left; }")
                                .arg(look::cssColour(look::scheme().primary)));
    m_toggle->hide();
    // m_fittedWidth is cleared because the width has not changed, and fit would otherwise return
    // before swapping the text.
    QObject::connect(m_toggle, &QPushButton::clicked, this, [this] {
        m_expanded = !m_expanded;
        m_fittedWidth = -1;
        fit();
    });
    column->addWidget(m_toggle, 0, Qt::AlignLeft);
}

void FoldedHeading::setText(const QString& text)
{
    if (text == m_full) return;
    m_full = text;
    // A new text starts folded, even if the previous one was expanded.
    m_expanded = false;
    m_fittedWidth = -1;
    fit();
}

bool FoldedHeading::folded() const { return m_toggle->isVisible() && !m_expanded; }

void FoldedHeading::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fit();
}

void FoldedHeading::fit()
{
    // A little narrower than the label, so the label's own wrapping never
    // makes a fourth line out of three.
    const int width = std::max(40, this->width() - 4);
    if (width == m_fittedWidth) return;
    m_fittedWidth = width;
    const QList<int> starts = lineStarts(m_full, m_label->font(), width);
    // With five laid-out lines, starts has five entries, which is more than 3, so the button
    // shows. With exactly three lines it stays hidden and the full text is shown.
    const bool longer = starts.size() > foldedLines;
    m_toggle->setVisible(longer);
    m_toggle->setText(m_expanded ? QStringLiteral("收起") : QStringLiteral("展开"));
    if (!longer || m_expanded) {
        m_label->setText(m_full);
        return;
    }
    QString shown;
    for (int i = 0; i < foldedLines - 1; ++i) shown += m_full.mid(starts[i], starts[i + 1] - starts[i]).trimmed() + u'\n';
    const QFontMetrics metrics(m_label->font());
    // The last kept line takes all the remaining text, with its whitespace runs collapsed to
    // single spaces. It is then elided on the right to the width, so the hidden lines end in an
    // ellipsis.
    shown += metrics.elidedText(m_full.mid(starts[foldedLines - 1]).simplified(), Qt::ElideRight, width);
    m_label->setText(shown);
}

} // namespace kelvora
