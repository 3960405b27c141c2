#pragma once

#include "core/timestamp.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace kelvora {

class ImportController;
class ImportTaskTile;
class SoftButton;
struct ImportTask;

// The view for adding books, shown in the home screen's main area: picking
// several files (through the system's file dialog, or by dropping them from
// the file manager), the preview and cost confirmation, handing the
// confirmed files to the import controller, and one tile per import task
// with its stage, progress, message, retry and "选中并提问".
//
// Made each time the home screen shows it; the controller and its tasks
// outlive it. Redraws follow the controller's changes, at most once per
// 150 ms however fast an upload reports.
class ImportPane : public QWidget {
    Q_OBJECT

public:
    static constexpr int widest = 980;
    static constexpr int redrawEveryMs = 150;
    static inline const QString pickTitle = QStringLiteral("选择要加入书架的书籍（可多选）");
    static inline const QString pickFailed = QStringLiteral("未能读取待解析文件，请检查文件后重试。");
    static inline const QString removalFailed = QStringLiteral("操作未完成，请检查网络或磁盘后重试。");

    // The file picker: the chosen paths, none when cancelled. Tests put their
    // own answer here; by default it is the system's dialog (Qt's, which goes
    // through the desktop portal where there is one).
    using FilePicker = std::function<QCoro::Task<QStringList>(QWidget* parent)>;
    static FilePicker& filePicker();
    static QCoro::Task<QStringList> systemFilePicker(QWidget* parent);

    ImportPane(std::shared_ptr<ImportController> controller, std::function<void(const QString& bookId)> onAsk,
               QWidget* parent = nullptr);
    ~ImportPane() override;

    // Picks with the file picker, then previews, confirms and adds.
    void pick();
    // The same sequence for files that were dropped on the pane.
    void addDropped(const QStringList& paths);

    bool picking() const { return m_picking; }
    const QString& message() const { return m_message; }
    int redraws() const { return m_redraws; }

    // A tile's progress (0 to 0.99, uploading only) and status line.
    static double progressOf(const ImportTask& task);
    static QString statusLine(const ImportTask& task, Timestamp now);

    void render();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static QCoro::Task<void> addSequence(QPointer<ImportPane> pane, std::shared_ptr<ImportController> controller,
                                         QStringList dropped);
    // Asks, then removes a stopped task; a failure shows as the pane's message.
    static QCoro::Task<void> removeSequence(QPointer<ImportPane> pane, std::shared_ptr<ImportController> controller,
                                            std::shared_ptr<ImportTask> task);
    void scheduleRender();

    std::shared_ptr<ImportController> m_controller;
    std::function<void(const QString&)> m_onAsk;
    bool m_picking = false;
    QString m_message;
    SoftButton* m_pickButton = nullptr;
    QLabel* m_messages = nullptr;
    QLabel* m_counts = nullptr;
    QLabel* m_empty = nullptr;
    QVBoxLayout* m_tileList = nullptr;
    QHash<QString, ImportTaskTile*> m_tiles;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;
    int m_redraws = 0;
};

} // namespace kelvora
