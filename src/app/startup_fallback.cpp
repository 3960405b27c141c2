/*
 * Builds a centred, word-wrapped label holding three fixed lines joined by newlines. message() is
 * static, so the same text is available without building the widget.
 */
#include "app/startup_fallback.h"

#include "ui/look.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kelvora {

QString StartupFallback::message()
{
    return QStringList{QStringLiteral("Kelvora暂时无法读取本机配置或账号。"),
                       QStringLiteral("请保留数据，检查 Windows 用户权限后重新启动。"),
                       QStringLiteral("不要删除账号或书库来尝试重置。")}
        .join(QLatin1Char('\n'));
}

StartupFallback::StartupFallback(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("startup-fallback"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    auto* text = look::plainLabel(message(), this);
    text->setObjectName(QStringLiteral("startup-fallback-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // Selectable by mouse and keyboard so the user can copy the text.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(text);
}

} // namespace kelvora
