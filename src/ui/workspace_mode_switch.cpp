/*
 * Builds a row of three flat push buttons, one per mode, each calling the action with its own
 * index. Looks are set only through style sheets. `restyle` rebuilds the frame's sheet and each
 * button's sheet from the current mode and the theme colours. It runs once at construction and
 * again on every actual mode change.
 */
#include "ui/workspace_mode_switch.h"

#include "ui/look.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace kelvora {

WorkspaceModeSwitch::WorkspaceModeSwitch(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    const QString labels[3] = {QStringLiteral("阅读"), QStringLiteral("搜索问答"), QStringLiteral("分屏")};
    for (int mode = 0; mode < 3; ++mode) {
        auto* button = new QPushButton(labels[mode], this);
        button->setObjectName(QStringLiteral("workspace-mode-%1").arg(mode));
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        // `mode` is captured by value, so each button reports its own index; with no action set
        // the click is ignored.
        connect(button, &QPushButton::clicked, this, [this, mode] {
            if (m_action) m_action(mode);
        });
        row->addWidget(button);
        m_buttons[mode] = button;
    }
    setObjectName(QStringLiteral("workspace-mode-switch"));
    setAttribute(Qt::WA_StyledBackground);
    restyle();
}

void WorkspaceModeSwitch::setMode(int mode)
{
    // Setting the same mode again skips rebuilding every style sheet.
    if (mode == m_mode) return;
    m_mode = mode;
    restyle();
}

void WorkspaceModeSwitch::restyle()
{
    const QString green = look::cssColour(look::seedColor);
    setStyleSheet(QStringLiteral("#workspace-mode-switch { background: white; border: 1px solid %1; border-radius: 9px; }")
                      .arg(look::cssColour(look::scheme().outlineVariant)));
    for (int mode = 0; mode < 3; ++mode) {
        const bool current = mode == m_mode;
        // For the current button, focus adds a 2 px border and cuts the padding by 2 px on each
        // side, from 4/10 to 2/8. Its outer size therefore stays the same when it gains focus.
        m_buttons[mode]->setStyleSheet(
            QStringLiteral("QPushButton { border: none; border-radius: 7px; padding: 4px 10px; font-size: 12px;"
                           " font-weight: 600; background: %1; color: %2; }"
                           // Keyboard focus: a ring on the current mode, a tonal layer on the others.
                           "QPushButton:focus { %3 }")
                .arg(current ? green : QStringLiteral("transparent"), current ? QStringLiteral("white") : green,
                     current ? QStringLiteral("border: 2px solid %1; padding: 2px 8px;").arg(look::cssColour(look::scheme().primaryContainer))
                             : QStringLiteral("background: %1;").arg(look::focusLayerColour())));
        m_buttons[mode]->setProperty("current", current);
    }
}

} // namespace kelvora
