#pragma once

#include "core/http_client.h"
#include "core/json_fields.h"
#include "core/wire_paths.h"
#include "costs/cost_ledger.h"
#include "storage/connection_settings.h"
#include "storage/turn.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace kelvora {

// One question's road to the cloud: a copy of the connection settings, the
// ledger, the question's cost operation id and a web client of its own.
// With the own connection every call is written to the ledger before it is
// sent; in managed mode it goes through the managed service's proxy.
//
// The ledger belongs to the profile's store, which closes on sign-out or a
// change of user while a question may still be under way. The service holds
// it through a guard and checks it before every write; stopping ends the
// question's open records as cancelled at once, while the ledger still
// exists (the screen that stops the question closes before the store).
class ReadingService {
public:
    static constexpr std::chrono::seconds ownDeadline{120};
    static inline const QString stoppedMessage = QStringLiteral("已停止本次回答");
    static inline const QString chatPath = QString::fromLatin1(providerPath::chat);
    static inline const QString searchPath = QString::fromLatin1(providerPath::search);
    // The account profile could not be read (no knowledge base known yet):
    // nothing of the question was sent or counted.
    static inline const QString profileUnavailable =
        QStringLiteral("暂时无法读取账号的知识库设置，本次提问未发送，请检查网络后重试。");

    ReadingService(ConnectionSettings settings, CostLedger& ledger, QString operation,
                   TimerSource& timers = TimerSource::system());

    void check() const;   // fails with "已停止本次回答" once stopped
    void cancel();        // final: stops, closes the client and ends open ledger records as cancelled

    QCoro::Task<Json> post(QString path, Json body, QString label);
    QCoro::Task<Json> generate(QString systemPrompt, QString userText, QString costLabel = QStringLiteral("生成回答"));

    // The grounded answer pipeline.
    QCoro::Task<Turn> ask(QString question, QList<Book> books, QList<Turn> history,
                          std::function<void(const QString&)> progress);

    const ConnectionSettings& settings() const { return m_settings; }
    // The standalone query a follow-up was rewritten into for the search;
    // empty when the question was searched as asked.
    const QString& searchedQuery() const { return m_searchedQuery; }
    bool stopped() const { return m_stopped; }

private:
    QCoro::Task<Json> postOwn(QString path, Json body, QString label);
    QCoro::Task<Json> postManaged(QString path, Json body, QString label);
    QCoro::Task<Turn> runPipeline(QString question, QList<Book> books, QList<Turn> history,
                                  std::function<void(const QString&)> progress);
    // Managed mode without a knowledge base (the profile could not be read
    // at sign-in): reads the account profile into this question's settings.
    QCoro::Task<void> fetchAccountProfile();
    void endOpenRecords();

    ConnectionSettings m_settings;
    QPointer<CostLedger> m_ledger;   // null once the store that owns it has closed
    QString m_operation;
    HttpClient m_client;
    bool m_stopped = false;
    QString m_searchedQuery;
};

} // namespace kelvora
