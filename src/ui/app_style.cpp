#include "ui/app_style.h"

#include <QAbstractButton>
#include <QStyleFactory>

namespace kelvora {

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void AppStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    // A button that asked for no focus at all keeps that.
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->focusPolicy() != Qt::NoFocus) {
        button->setFocusPolicy(Qt::TabFocus);
    }
}

} // namespace kelvora
