/*
 * Builds the reading view's chrome: a floating toolbar frame inside the reader, and a header row
 * for the top bar. Two local helpers make the shared pieces. One is an icon-only button that never
 * takes keyboard focus; the other is a centred, word-wrapped plain-text warning label in the error
 * colour. The structs only create and lay out widgets and expose them as public pointers, leaving
 * texts, enabled states, signal connections and the fade's values to their holder. The header row
 * is made without a parent, and on destruction it is deleted only if no other owner has destroyed
 * it first.
 */
#include "reading/reader_toolbar.h"

#include "ui/look.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// Makes an auto-raised icon button with a 20-pixel glyph in the seed colour. The object name lets
// style sheets and lookups find the button.
QToolButton* iconButton(QWidget* parent, char16_t glyph, const QString& tip, const char* name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setIcon(look::icon(glyph, QColor::fromRgba(look::seedColor), 20));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    // Keys stay with the page being read.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Messages are plain text so any markup in them shows literally. They are word-wrapped so a long
// message makes the frame taller rather than wider.
QLabel* warning(QWidget* parent, const char* name)
{
    auto* label = look::plainLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::cssColour(look::scheme().error)));
    return label;
}

} // namespace

// Paints the text itself, cut with a trailing ellipsis to the contents width. The label's text
// therefore keeps the whole title while the row squeezes it down to its 40-pixel minimum. Only the
// window-text colour is taken from the label; its alignment and text format are not consulted by
// this painting.
void ReaderTitleLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

// Every widget is parented to the frame, and the frame to the reader, so the struct holds only
// non-owning pointers. The pdf flag switches the last two buttons between zoom and font size, in
// glyph and tooltip, and picks the version line's tooltip.
ReaderToolbar::ReaderToolbar(QWidget* reader, bool pdf)
{
    frame = new QFrame(reader);
    frame->setObjectName(QStringLiteral("reader-floating-tools"));
    frame->setStyleSheet(QStringLiteral("#reader-floating-tools { background: white; border: 1px solid %1; border-radius: 14px; }")
                             .arg(look::cssColour(look::scheme().outlineVariant)));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    previous = iconButton(frame, look::glyph::chevronLeft, QStringLiteral("阅读上一页"), "reader-previous");
    pageLabel = look::plainLabel(frame);
    pageLabel->setObjectName(QStringLiteral("reader-page-label"));
    pageLabel->setTextFormat(Qt::PlainText);
    pageLabel->setMinimumWidth(90);
    pageLabel->setAlignment(Qt::AlignCenter);
    next = iconButton(frame, look::glyph::chevronRight, QStringLiteral("阅读下一页"), "reader-next");
    pageField = new QLineEdit(frame);
    pageField->setObjectName(QStringLiteral("reader-page"));
    pageField->setPlaceholderText(QStringLiteral("页码"));
    pageField->setInputMethodHints(Qt::ImhDigitsOnly);
    // Focused only by a click: the page, not the field, takes the keys when
    // the reader opens, and the toolbar may hide.
    pageField->setFocusPolicy(Qt::ClickFocus);
    pageField->setFixedWidth(64);
    pageField->setAlignment(Qt::AlignCenter);
    pageField->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border-radius: 8px; }")
                                 .arg(look::cssColour(look::scheme().surfaceVariant)));
    jump = iconButton(frame, look::glyph::arrowForward, QStringLiteral("跳转页码"), "reader-jump");
    minus = iconButton(frame, pdf ? look::glyph::zoomOut : look::glyph::textDecrease,
                       pdf ? QStringLiteral("阅读缩小") : QStringLiteral("减小字号"), "reader-minus");
    plus = iconButton(frame, pdf ? look::glyph::zoomIn : look::glyph::textIncrease,
                      pdf ? QStringLiteral("阅读放大") : QStringLiteral("增大字号"), "reader-plus");
    row->addWidget(previous);
    // Stretch factor 1 gives any spare width to the page label, so the arrows stay at its sides.
    row->addWidget(pageLabel, 1);
    row->addWidget(next);
    row->addSpacing(6);
    row->addWidget(pageField);
    row->addWidget(jump);
    row->addSpacing(6);
    row->addWidget(minus);
    row->addWidget(plus);
    column->addLayout(row);
    // Two separate labels, so a page message and a memory message can be set or cleared
    // independently under the control row.
    pageMessage = warning(frame, "reader-page-message");
    memoryMessage = warning(frame, "reader-memory-message");
    column->addWidget(pageMessage);
    column->addWidget(memoryMessage);
    version = look::plainLabel(QStringLiteral("Kelvora v0.8"), frame);
    version->setObjectName(QStringLiteral("reader-version"));
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    version->setToolTip(pdf ? QStringLiteral("PDF 页序与书内印刷页码可能不同 · 本地阅读不调用模型")
                            : QStringLiteral("按原文分段分页 · 本地阅读不调用模型"));
    column->addWidget(version);
    // The frame starts fully opaque. The fade animates this effect's opacity property over 180 ms,
    // and its start and end values are left for the caller to set before each run.
    opacity = new QGraphicsOpacityEffect(frame);
    opacity->setOpacity(1);
    frame->setGraphicsEffect(opacity);
    fade = new QPropertyAnimation(opacity, "opacity", frame);
    fade->setDuration(180);
}

// The row has no parent here, so until the top bar puts it into a layout it is reachable only
// through this struct.
ReaderHeaderRow::ReaderHeaderRow()
{
    row = new QWidget;
    row->setObjectName(QStringLiteral("reader-header"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    title = new ReaderTitleLabel(row);
    title->setObjectName(QStringLiteral("reader-title"));
    title->setTextFormat(Qt::PlainText);
    title->setMinimumWidth(40);
    // The Ignored horizontal policy lets the layout shrink the title below its text width, and the
    // elided painting keeps it readable.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = look::bodyFont();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    toggle = iconButton(row, look::glyph::bookmarkAdd, QStringLiteral("保存当前页书签"), "reader-bookmark-toggle");
    // Unlike the other header buttons, this one shows text beside its icon and keeps the default
    // focus policy.
    list = new QToolButton(row);
    list->setObjectName(QStringLiteral("reader-bookmarks"));
    list->setAutoRaise(true);
    list->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    list->setIcon(look::icon(look::glyph::bookmarks, QColor::fromRgba(look::seedColor), 18));
    list->setCursor(Qt::PointingHandCursor);
    close = iconButton(row, look::glyph::close, QStringLiteral("关闭阅读"), "reader-close");
    layout->addWidget(title, 1);
    layout->addWidget(toggle);
    layout->addWidget(list);
    layout->addWidget(close);
    // A guarded pointer, so the destructor can tell whether the row still exists.
    m_alive = row;
}

// Deleting the row also deletes every child widget in it. If the row is already gone, the guarded
// pointer is null and the delete does nothing.
ReaderHeaderRow::~ReaderHeaderRow()
{
    // The top bar may have adopted the row and been destroyed already.
    delete m_alive.data();
}

} // namespace kelvora
