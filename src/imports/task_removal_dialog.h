#pragma once

#include <QDialog>
#include <qcoro/qcorotask.h>

namespace kelvora {

// Asks before a stopped import task is removed: what goes (the task, the copy
// in the book folder, a cloud file it registered) and what stays (the picked
// original, which may be added again).
class TaskRemovalDialog : public QDialog {
public:
    TaskRemovalDialog(const QString& title, QWidget* parent);
};

// Shows the dialog window-modally over `context`; true only when the user
// pressed "确认移除".
QCoro::Task<bool> confirmTaskRemoval(QWidget* context, QString title);

} // namespace kelvora
