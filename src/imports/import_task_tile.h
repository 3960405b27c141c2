#pragma once

#include "core/timestamp.h"

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;

namespace kelvora {

class SoftButton;
class ThinProgress;
struct ImportTask;

// One import task's card on the import pane: icon, title in at most two
// lines, stage, a thin progress bar while it runs, its status line, and the
// action it offers once it has ended ("选中并提问" or a retry).
class ImportTaskTile : public QFrame {
public:
    ImportTaskTile(const QString& id, QWidget* parent);

    // Shows `task`; `running` hides the action while a run holds the task.
    // A failed task also offers "移除任务" (`remove`) and, when its look-ups
    // found nothing long enough, "重新提交" (`resend`).
    void display(const ImportTask& task, bool running, Timestamp now, std::function<void()> ask,
                 std::function<void()> retry, std::function<void()> remove, std::function<void()> resend);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitTitle();

    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_stage = nullptr;
    ThinProgress* m_bar = nullptr;
    QLabel* m_status = nullptr;
    SoftButton* m_action = nullptr;
    SoftButton* m_resend = nullptr;
    SoftButton* m_remove = nullptr;
    QString m_fullTitle;
};

} // namespace kelvora
