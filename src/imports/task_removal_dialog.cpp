/*
 * Builds the confirmation shown before a stopped import task is removed, and waits for the answer
 * without blocking. The constructor lays out a heading, the quoted title, the explanation and two
 * buttons, then fixes its height from the layout. confirmTaskRemoval opens it window-modally and
 * awaits answerOf, shared with the upload dialog, which gives false when the dialog is rejected or
 * destroyed.
 */
#include "imports/task_removal_dialog.h"

#include "core/title_marks.h"
#include "imports/screen_text.h"
#include "imports/upload_cost_dialog.h"
#include "ui/look.h"
#include "ui/soft_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kelvora {

TaskRemovalDialog::TaskRemovalDialog(const QString& title, QWidget* parent) : QDialog(parent)
{
    const ColorScheme& s = look::scheme();
    setObjectName(QStringLiteral("task-removal-dialog"));
    setWindowTitle(QStringLiteral("移除这个任务？"));
    setModal(true);
    // A fixed width lets the wrapped lines decide the height.
    setFixedWidth(480);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(10);
    // The heading repeats the window title, so both read the same.
    QLabel* heading = screenText(windowTitle(), QStringLiteral("task-removal-title"), this, 20, look::seedColor);
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    column->addWidget(heading);
    column->addWidget(screenText(titleInMarks(title), QStringLiteral("task-removal-book"),
                                 this, 14, look::seedColor));
    column->addWidget(screenText(QStringLiteral("将删除这条处理记录和书库文件夹中的副本；如已提交到百炼，云端文件也会一并删除。"
                                                "\n\n你选择的原始文件会保留，之后可以重新添加。"),
                                 QStringLiteral("task-removal-text"), this, 13, s.onSurfaceVariant));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* cancel = new SoftButton(QStringLiteral("取消"), std::nullopt, false, this);
    cancel->setObjectName(QStringLiteral("cancel-task-removal"));
    cancel->setAction([this] { reject(); });
    auto* confirm = new SoftButton(QStringLiteral("确认移除"), std::nullopt, true, this);
    confirm->setObjectName(QStringLiteral("confirm-task-removal"));
    confirm->setAction([this] { accept(); });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // A window does not ask its layout for the height its wrapped lines need
    // at its width: ask for it here, or the explanation is cut.
    setFixedHeight(column->totalHeightForWidth(width()));
    cancel->setFocus();
}

QCoro::Task<bool> confirmTaskRemoval(QWidget* context, QString title)
{
    // The dialog is a child of `context`; if `context` is destroyed during the wait, the dialog
    // goes with it and this guarded pointer turns null.
    const QPointer<TaskRemovalDialog> dialog = new TaskRemovalDialog(title, context);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    QDialog* shown = dialog.data();
    const bool accepted = co_await answerOf(shown);
    // Deleted only if still alive; a dialog destroyed along with its context has already answered
    // false.
    if (dialog) dialog->deleteLater();
    co_return accepted;
}

} // namespace kelvora
