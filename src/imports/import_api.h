#pragma once

#include "core/http_client.h"
#include "core/json_fields.h"
#include "core/wire_paths.h"
#include "storage/connection_settings.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kelvora {

class CostLedger;

// The knowledge-base client of one import run (or one delete): upload
// leases, streamed uploads, registration, parse and index status, index
// jobs, and the look-ups that find a registration or an index job again when
// an earlier request's outcome was lost. With the own connection requests go
// straight to the provider with the user's key, paid ones recorded in the
// ledger before they are sent; in managed mode they go through the managed
// service's proxy. ImportRejected is raised only for a definite refusal.
class ImportApi {
public:
    static constexpr std::chrono::seconds requestDeadline{60};
    // The upload: 30 s to open the connection, 1200 s to send the file,
    // 120 s for the answer after its last byte.
    static constexpr std::chrono::seconds uploadConnect{30};
    static constexpr std::chrono::seconds uploadSend{1200};
    static constexpr std::chrono::seconds uploadAnswer{120};

    static inline const QString leasePath = QString::fromLatin1(providerPath::uploadLease);
    static inline const QString addFilePath = QString::fromLatin1(providerPath::addFile);
    static inline const QString describePath = QString::fromLatin1(providerPath::describeFile);
    static inline const QString listCategoryPath = QString::fromLatin1(providerPath::listCategory);
    static inline const QString listFilePath = QString::fromLatin1(providerPath::listFile);
    static inline const QString jobCreatePath = QString::fromLatin1(providerPath::createIndexJob);
    static inline const QString jobStatusPath = QString::fromLatin1(providerPath::indexJobStatus);
    static inline const QString indexListPath = QString::fromLatin1(providerPath::indexFileDetails);

    static inline const QString invalidConnection = QStringLiteral("请先在阅读设置中保存有效的百炼连接。");
    static inline const QString missingData = QStringLiteral("百炼响应缺少任务信息，请稍后重试。");
    static inline const QString managedMissingData = QStringLiteral("服务响应缺少任务信息。");
    static inline const QString invalidUploadAddress = QStringLiteral("解析地址不是有效的阿里云 HTTPS 地址。");
    static inline const QString tooManyIndexFiles = QStringLiteral("知识库文件过多，未完成恢复检查。");
    static inline const QString categoryPagingStuck = QStringLiteral("未完成云端类目检查，请稍后重试。");
    static inline const QString noDefaultCategory = QStringLiteral("未找到默认文件类目，请在百炼检查数据集。");

    explicit ImportApi(ConnectionSettings settings, TimerSource& timers = TimerSource::system());
    virtual ~ImportApi();
    ImportApi(const ImportApi&) = delete;
    ImportApi& operator=(const ImportApi&) = delete;

    // One API request; returns a copy of the answer's `data` object. With
    // `get` the body's entries become the query of a GET.
    QCoro::Task<Json> request(QString path, Json body, bool get = false);

    // Streams a file to the lease's upload address (`param` of the lease
    // answer); `progress` hears the running total after every chunk.
    QCoro::Task<void> upload(Json param, QString file, std::function<void(qint64 sent)> progress);

    QCoro::Task<Json> submit(QString indexId, QString fileId);
    QCoro::Task<std::optional<Json>> findIndexed(QString indexId, QString fileId);
    QCoro::Task<std::optional<QString>> findRegistered(QString cloudName);

    // Fails every call in flight at once, the upload included.
    void close();

    const ConnectionSettings& settings() const { return m_settings; }

    CostLedger* ledger = nullptr;
    QString operation;   // ties the ledger records of one import together
    QString title;       // the book title in ledger labels

private:
    QCoro::Task<Json> requestOwn(QString path, Json body, bool get);
    QCoro::Task<Json> requestManaged(QString path, Json body);
    QCoro::Task<std::optional<Json>> findIndexedOwn(QString indexId, QString fileId);
    QCoro::Task<std::optional<Json>> findIndexedManaged(QString fileId);
    QCoro::Task<QString> defaultCategory();

    ConnectionSettings m_settings;
    HttpClient m_client;
    HttpClient m_uploadClient;
};

} // namespace kelvora
