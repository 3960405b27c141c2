#pragma once

#include "core/pause.h"
#include "core/timer_source.h"
#include "imports/import_api.h"
#include "storage/import_task.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace kelvora {

class AppStore;
class EpubUploadText;

// The digest a picked file had when it was looked at before the add (the
// upload preview), with the size and modification time it had then. The add
// takes it instead of hashing again only while both still hold.
struct EarlierDigest {
    qint64 size = 0;
    qint64 modifiedMs = 0;   // since the epoch
    QString sha256;
};
using EarlierDigests = QHash<QString, EarlierDigest>;   // by picked path

// Turns picked files into books on the shelf. Each accepted file is copied
// into the book directory and recorded as an ImportTask, which is then
// driven through upload, registration, parsing, index-job creation and
// indexing, at most two at a time. Every stage is saved at once, and the two
// requests whose effect could be lost in transit (registration, index job)
// are guarded by flags saved before they are sent, so a task interrupted
// anywhere resumes without registering or indexing its file twice.
//
// Runs hold the controller through a shared pointer: make it with create().
// After dispose() runs that wake up change nothing.
class ImportController : public QObject, public std::enable_shared_from_this<ImportController> {
    Q_OBJECT

public:
    using ApiFactory = std::function<std::unique_ptr<ImportApi>(const ConnectionSettings&)>;

    static constexpr std::chrono::seconds pollInterval{5};
    static constexpr qint64 largestFile = 157286400;   // 150 MB
    static constexpr qint64 progressEveryMs = 150;
    // How long a pending flag must have stood before a look-up that finds
    // nothing offers to send the request again: many times the 60-second
    // deadline of the request itself, so the earlier one is no longer on its
    // way and the provider has long listed what it carried out.
    static constexpr std::chrono::minutes resendAfter{10};

    static inline const QString noService = QStringLiteral("请先配置百炼服务。");
    static inline const QString wrongType = QStringLiteral("：仅支持 PDF / TXT / MD");
    static inline const QString missingFile = QStringLiteral("：文件不存在");
    static inline const QString wrongSize = QStringLiteral("：文件需介于 1 字节和 150 MB");
    static inline const QString samePath = QStringLiteral("：已在书架或任务列表");
    static inline const QString sameContent = QStringLiteral("：相同内容已在书架或任务列表");
    static inline const QString checkingPrefix = QStringLiteral("正在校验：");
    static inline const QString addFailed = QStringLiteral("添加失败，请检查文件和磁盘权限。");
    static inline const QString otherKnowledgeBase = QStringLiteral("此任务属于原来的知识库，请恢复原连接设置再继续。");
    static inline const QString copyMissing = QStringLiteral("原文件不存在，请恢复到原位置后重试。");
    static inline const QString copyChanged = QStringLiteral("原文件已改变，请将新版本作为另一本书添加。");
    static inline const QString contentPresent = QStringLiteral("同样的文件内容已在书架或较早的任务中，无需重复解析。");
    static inline const QString registrationUnknown = QStringLiteral("上次注册的结果尚不确定，请稍后重试核对，避免重复解析。");
    static inline const QString leaseWithoutId = QStringLiteral("未取得有效解析许可。");
    static inline const QString noFileId = QStringLiteral("百炼未返回文件编号，稍后重试核对。");
    static inline const QString parseFailed = QStringLiteral("云端解析失败，请检查文件是否损坏、加密或缺少可读内容。");
    static inline const QString noJobId = QStringLiteral("未取得入库任务编号，稍后重试核对。");
    static inline const QString submissionUnknown = QStringLiteral("上次入库提交结果尚不确定，请稍后重试核对。");
    static inline const QString entryWithoutJob = QStringLiteral("云端尚未返回入库任务编号，请稍后重试。");
    static inline const QString timedOut = QStringLiteral("连接超时，已保留进度，请重试。");
    static inline const QString otherFailure = QStringLiteral("连接或文件处理失败，已保留进度，请检查网络和原文件后重试。");
    static inline const QString taskNotSaved = QStringLiteral("任务保存失败，请检查磁盘空间。");
    static inline const QString removedOnlyInCloud = QStringLiteral("云端已删除，本机保存失败。请检查磁盘后重试以完成清理。");
    static inline const QString closedMessage = QStringLiteral("应用已关闭");

    // A picked path's file name (after the last '/' or '\\').
    static QString pickedName(const QString& path);

    // "该书未成功入库（" status "），任务已保留，可重试核对。"
    static QString notIndexed(const QString& status);

    // `factory` makes each run's client (the ImportApi constructor when
    // unset); `timers` paces the polls.
    static std::shared_ptr<ImportController> create(AppStore& store, ApiFactory factory = {},
                                                    TimerSource& timers = TimerSource::system());
    ImportController(AppStore& store, ApiFactory factory, TimerSource& timers);
    ~ImportController() override;

    // Not a coroutine itself: it only hands the paths on, with no earlier digests.
    QCoro::Task<void> addPaths(QStringList paths);
    QCoro::Task<void> addPaths(QStringList paths, EarlierDigests earlier);
    void start();
    QCoro::Task<void> retry(std::shared_ptr<ImportTask> task);
    // Sends a guarded request once more, for a task whose look-ups did not
    // find the earlier one (ImportTask::resendOffered).
    QCoro::Task<void> resend(std::shared_ptr<ImportTask> task);
    // Removes a stopped task: its cloud file when one was registered, then
    // the task and its retained copy. Fails with a text for the user.
    QCoro::Task<void> removeTask(std::shared_ptr<ImportTask> task);
    int pending() const;
    void dispose();

    bool isRunning(const QString& taskId) const { return m_running.contains(taskId); }
    int runningCount() const { return static_cast<int>(m_running.size()); }
    bool adding() const { return m_adding; }
    const AppStore& store() const { return m_store; }
    AppStore& store() { return m_store; }
    bool disposed() const { return m_disposed; }
    const QString& message() const { return m_message; }

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(std::shared_ptr<ImportController> self, std::shared_ptr<ImportTask> task,
                                 std::shared_ptr<ImportApi> api);
    QCoro::Task<void> drive(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api);
    // Sends the retained copy, or `markdown` when the book is an EPUB.
    QCoro::Task<void> upload(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api,
                             std::shared_ptr<const EpubUploadText> markdown);
    QCoro::Task<void> waitForIndex(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api);
    // `stage` is a plain string so no class temporary is made inside the
    // co_await that calls it.
    QCoro::Task<void> checkpoint(std::shared_ptr<ImportTask> task, const char* stage);
    // Sets `flag` with the stage and saves both before the guarded request;
    // when the save fails the flag is cleared again.
    QCoro::Task<void> pendingCheckpoint(std::shared_ptr<ImportTask> task, bool ImportTask::*flag, const char* stage);
    QCoro::Task<void> saveLibrary();
    QCoro::Task<void> delay();
    QCoro::Task<void> finish(std::shared_ptr<ImportTask> task);
    QCoro::Task<void> failRun(std::shared_ptr<ImportTask> task, std::exception_ptr failure);
    QCoro::Task<void> addBatch(QStringList paths, EarlierDigests earlier);
    QCoro::Task<void> addOne(QString path, QStringList* problems, std::optional<EarlierDigest> earlier);
    void lookupMissed(ImportTask& task);
    QCoro::Task<void> requeue(std::shared_ptr<ImportTask> task);
    QCoro::Task<void> removeTaskWith(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api);
    void alive() const;   // throws "应用已关闭" once disposed
    void notify();
    QString uniqueTaskId() const;

    AppStore& m_store;
    ApiFactory m_factory;
    TimerSource& m_timers;
    QHash<QString, std::shared_ptr<ImportApi>> m_running;
    std::set<std::shared_ptr<Pause>> m_pauses;   // woken early on dispose
    bool m_adding = false;
    bool m_disposed = false;
    QString m_message;
    QSet<QString> m_cloudRemoved;   // task ids whose cloud file is gone but whose removal is not yet saved
};

} // namespace kelvora
