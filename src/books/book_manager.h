#pragma once

#include "core/timer_source.h"
#include "imports/cloud_file_removal.h"
#include "imports/import_api.h"
#include "storage/book.h"

#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kelvora {

class AppStore;

// Renames and deletes books of the open profile. A rename rewrites the title
// wherever the library records it; a delete removes the book's index entry
// and data-centre file in the cloud, then the book, every question citing it
// and its import jobs from the library. A cloud removal that completed is
// remembered for as long as the manager lives, so a delete whose local save
// failed is finished by a retry without asking the cloud again.
class BookManager {
public:
    using ClientFactory = std::function<std::unique_ptr<ImportApi>(const ConnectionSettings&)>;

    static constexpr int indexChecks = CloudFileRemoval::indexChecks;
    static constexpr std::chrono::seconds indexCheckWait = CloudFileRemoval::indexCheckWait;

    static inline const QString titleLength = QStringLiteral("书名需为 1 至 80 个字符。");
    static inline const QString bookGone = QStringLiteral("书籍已不存在，请刷新书架。");
    static inline const QString stillImporting = QStringLiteral("这本书仍在处理中，请完成后再管理。");
    static inline const QString alreadyWorking = QStringLiteral("正在处理这本书，请稍候。");
    static inline const QString otherKnowledgeBase = QStringLiteral("请恢复这本书原来的知识库设置后删除。");
    static inline const QString otherConnection = QStringLiteral("请恢复这本书原来的百炼连接后删除。");
    static inline const QString noKnowledgeBase = QStringLiteral("请先配置这本书所在的知识库。");
    static inline const QString indexLingers = CloudFileRemoval::indexLingers;
    static inline const QString localSaveFailed = QStringLiteral("云端已删除，本机保存失败。请检查磁盘后重试以完成清理。");
    static inline const QString closedMeanwhile = QStringLiteral("书架已关闭，操作未完成。");

    static inline const QString indexDeletePath = CloudFileRemoval::indexDeletePath;
    static inline const QString fileDeletePath = CloudFileRemoval::fileDeletePath;

    // `factory` makes the knowledge-base client of one delete (by default an
    // ImportApi without ledger); `waits` times the pauses between index checks.
    explicit BookManager(AppStore& store, ClientFactory factory = {}, TimerSource& waits = TimerSource::system());
    // An action still running leaves the profile alone from here on: the
    // profile may go right after its screen (signing out).
    ~BookManager();
    BookManager(const BookManager&) = delete;
    BookManager& operator=(const BookManager&) = delete;

    QCoro::Task<void> rename(QString id, QString title);
    // Replaces the book's bibliographic details (each trimmed; empty means
    // unknown) on the shelf and saves. Answers already given keep their copies:
    // an export takes the shelf's details.
    QCoro::Task<void> setDetails(QString id, BookDetails details);
    // Deletes the book (the word `delete` itself is reserved in C++).
    QCoro::Task<void> remove(QString id);

    bool working(const QString& id) const { return m_data->working.contains(id); }
    bool cloudDeleted(const QString& id) const { return m_data->cloudDeleted.contains(id); }

private:
    // Shared with running actions, so an action outlives a manager dropped
    // with its screen without touching freed memory: once `closed`, an
    // action touches `store` no more (the profile may be gone).
    struct Data {
        AppStore& store;
        ClientFactory factory;
        TimerSource& waits;
        QSet<QString> working;
        QSet<QString> cloudDeleted;
        bool closed = false;
    };

    static QCoro::Task<void> runRename(std::shared_ptr<Data> data, QString id, QString title);
    static QCoro::Task<void> runSetDetails(std::shared_ptr<Data> data, QString id, BookDetails details);
    static QCoro::Task<void> runRemove(std::shared_ptr<Data> data, QString id);

    std::shared_ptr<Data> m_data;
};

} // namespace kelvora
