/*
 * A popup menu that paints its own sheet, shadow, separators and entries. The constructor picks
 * between two looks by whether windows are composited, and sets padding to match. A rounded sheet
 * gets room for its shadow around it, while a square sheet fills the window. A "danger" flag
 * stored on each action, not on the menu, marks entries to draw in red.
 */
#include "ui/material_menu.h"

#include "platform/compositing.h"
#include "ui/look.h"

#include <QPainter>
#include <QPainterPath>

namespace kelvora {
namespace {

// Set on the QAction itself, so the mark goes wherever the action is added.
const char* const dangerProperty = "danger";

QColor withAlpha(QRgb rgb, qreal alpha)
{
    QColor colour = QColor::fromRgba(rgb);
    colour.setAlphaF(alpha);
    return colour;
}

} // namespace

MaterialMenu::MaterialMenu(QWidget* parent) : QMenu(parent), m_rounded(windowsComposited())
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    if (m_rounded) {
        // The corners outside the rounded sheet and the shadow need a see-through window.
        setAttribute(Qt::WA_TranslucentBackground);
        // With shadow 6 the padding is 10 px on top, 8 px on the sides and 12 px below. The sheet
        // sits 2 px low inside the window, so its shadow falls mostly below it.
        setStyleSheet(QStringLiteral("QMenu { background: transparent; border: none; padding: %1px %2px %3px %2px; }"
                                     "QMenu::item { padding: 8px 22px 8px 16px; }")
                          .arg(shadow + 4)
                          .arg(shadow + 2)
                          .arg(shadow + 6));
    } else {
        // Nothing composites the see-through parts: they would be drawn
        // black. A square sheet filling the whole window instead.
        setStyleSheet(QStringLiteral("QMenu { background: white; border: none; padding: 4px 2px 6px 2px; }"
                                     "QMenu::item { padding: 8px 22px 8px 16px; }"));
    }
}

void MaterialMenu::markDanger(QAction* action) { action->setProperty(dangerProperty, true); }

bool MaterialMenu::isDanger(const QAction* action) { return action->property(dangerProperty).toBool(); }

void MaterialMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rounded: inset 6 px at the sides, 4 px at the top and 8 px at the bottom. Square: inset half
    // a pixel, so the 1 px outline lands on whole pixels.
    const QRectF sheet = m_rounded ? QRectF(rect()).adjusted(shadow, shadow - 2, -shadow, -shadow - 2)
                                   : QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double corner = m_rounded ? radius : 0;

    // Elevation: a few widening, fading outlines below the sheet.
    for (int i = 1; m_rounded && i <= shadow; ++i) {
        QPainterPath ring;
        ring.addRoundedRect(sheet.adjusted(-i, -i + 2, i, i + 2), radius + i, radius + i);
        // Ring 1 is at 3.5% alpha and ring 6 at about 0.6%. The rings overlap, so the shadow is
        // darkest next to the sheet.
        painter.fillPath(ring, withAlpha(look::seedColor, 0.035 * (shadow + 1 - i) / shadow));
    }
    QPainterPath body;
    body.addRoundedRect(sheet, corner, corner);
    painter.fillPath(body, Qt::white);
    painter.setPen(QPen(QColor::fromRgba(look::scheme().outlineVariant), 1));
    painter.drawPath(body);

    // Clipped to the sheet, so highlights stay inside its rounded corners.
    painter.setClipPath(body);
    for (QAction* action : actions()) {
        if (!action->isVisible()) continue;
        const QRect box = actionGeometry(action);
        if (action->isSeparator()) {
            painter.setPen(QColor::fromRgba(look::scheme().outlineVariant));
            painter.drawLine(QPointF(sheet.left() + 8, box.center().y() + 0.5), QPointF(sheet.right() - 8, box.center().y() + 0.5));
            continue;
        }
        const bool danger = isDanger(action);
        const QRgb content = danger ? look::dangerColor : look::seedColor;
        // Only an active entry that is enabled gets the 8% tint; a disabled one under the pointer
        // stays plain.
        if (action == activeAction() && action->isEnabled()) {
            painter.fillRect(QRectF(sheet.left(), box.top(), sheet.width(), box.height()), withAlpha(content, 0.08));
        }
        // Disabled entries are their colour at 38% opacity, red ones too.
        painter.setPen(action->isEnabled() ? QColor::fromRgba(content) : withAlpha(content, 0.38));
        painter.setFont(font());
        const QRect text = box.adjusted(16, 0, -12, 0);
        // TextShowMnemonic underlines the marked letter instead of printing the "&".
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, action->text());
    }
}

} // namespace kelvora
