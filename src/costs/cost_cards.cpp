/*
 * Builds the shared pieces of the cost screens: white rounded cards with an optional semi-bold
 * title, strong and grey note labels, flat icon buttons, and the collapsible Details panel. Each
 * helper returns a widget already parented and styled, and callers add content to the card frame's
 * QVBoxLayout or to a panel's body() layout. Details keeps its title and expanded flag as state,
 * and every change goes through renderHeader, which sets the header text, arrow icon and body
 * visibility together.
 */
#include "costs/cost_cards.h"

#include "ui/look.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// The border colour shared by cards and Details panels, read from the current scheme on each call.
QString outline() { return look::cssColour(look::scheme().outlineVariant); }

} // namespace

QFrame* card(const QString& title, QWidget* parent, const QString& name)
{
    auto* frame = new QFrame(parent);
    // An empty name falls back to "card". The style sheet selects by this object name, so it
    // reaches only frames with the same name rather than every QFrame placed inside the card.
    frame->setObjectName(name.isEmpty() ? QStringLiteral("card") : name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid %2; border-radius: 14px; }")
                             .arg(frame->objectName(), outline()));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(18, 14, 18, 16);
    layout->setSpacing(8);
    // Without a title the layout starts empty, so the caller's first widget sits at the top of the
    // card.
    if (title.isEmpty()) return frame;
    auto* heading = look::plainLabel(title, frame);
    heading->setObjectName(QStringLiteral("card-title"));
    // The weight is changed on a copy of the label's own font, so the family and size it already
    // has are kept.
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    layout->addWidget(heading);
    return frame;
}

QLabel* strongLabel(const QString& text, int pixelSize, QWidget* parent, const QString& name)
{
    auto* label = look::plainLabel(text, parent);
    // An empty name leaves the label's object name unchanged.
    if (!name.isEmpty()) label->setObjectName(name);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QToolButton* glyphButton(char16_t glyph, const QString& tip, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    // Auto-raise keeps the button flat until the pointer is over it, which gives the borderless
    // header look.
    button->setAutoRaise(true);
    button->setIcon(look::icon(glyph, QColor::fromRgba(look::seedColor), 22));
    button->setIconSize(QSize(22, 22));
    return button;
}

QLabel* noteLabel(const QString& text, QWidget* parent)
{
    auto* label = look::plainLabel(text, parent);
    // Wrapping lets long notes grow downward instead of widening the card.
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;")
                             .arg(look::cssColour(look::scheme().onSurfaceVariant)));
    return label;
}

Details::Details(const QString& title, bool expanded, QWidget* parent)
    : QFrame(parent), m_title(title), m_expanded(expanded)
{
    setObjectName(QStringLiteral("details"));
    // Styled by a property, not by name: users give each panel a name of its own.
    setProperty("detailsPanel", true);
    setStyleSheet(QStringLiteral("QFrame[detailsPanel=\"true\"] { background: white; border: 1px solid %1; border-radius: 14px; }")
                      .arg(outline()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(0);
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("details-header"));
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setAutoRaise(true);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 8px 6px; text-align: left;"
                                           " font-weight: 600; color: %1; }")
                                .arg(look::cssColour(look::seedColor)));
    // A click flips the current state through setExpanded, so the header, icon and body stay in
    // step.
    connect(m_header, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    layout->addWidget(m_header);
    // Content added through body() lives in this widget, and hiding it collapses the panel down to
    // its header.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("details-body"));
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(10, 0, 10, 10);
    m_bodyLayout->setSpacing(8);
    layout->addWidget(m_body);
    // Applies the initial title and state. Without this call the header would be blank and the
    // body shown even when expanded is false.
    renderHeader();
}

void Details::setTitle(const QString& title)
{
    m_title = title;
    renderHeader();
}

QString Details::title() const { return m_title; }

void Details::setExpanded(bool expanded)
{
    // There is no check for an unchanged value, so every call re-renders.
    m_expanded = expanded;
    renderHeader();
}

void Details::renderHeader()
{
    m_header->setText(m_title);
    m_header->setIcon(look::icon(m_expanded ? look::glyph::expandLess : look::glyph::expandMore,
                                 QColor::fromRgba(look::seedColor), 20));
    // The frame's own layout then shrinks to the header alone.
    m_body->setVisible(m_expanded);
}

} // namespace kelvora
