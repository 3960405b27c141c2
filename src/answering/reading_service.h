#pragma once

#include "core/http_client.h"
#include "core/json_fields.h"
#include "core/wire_paths.h"
#include "costs/cost_ledger.h"
#include "storage/connection_settings.h"
#include "storage/turn.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace kelvora {

// One question's road to the cloud: a copy of the connection settings, the
// ledger, the question's cost operation id and a web client of its own.
// With the own connection every call is written to the ledger before it is
// sent; in managed mode it goes through the managed service's proxy.
class ReadingService {
public:
    static constexpr std::chrono::seconds ownDeadline{120};
    static inline const QString stoppedMessage = QStringLiteral("已停止本次回答");
    static inline const QString chatPath = QString::fromLatin1(providerPath::chat);
    static inline const QString searchPath = QString::fromLatin1(providerPath::search);

    ReadingService(ConnectionSettings settings, CostLedger& ledger, QString operation,
                   TimerSource& timers = TimerSource::system());

    void check() const;   // fails with "已停止本次回答" once stopped
    void cancel();        // final: stops and closes the client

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

    ConnectionSettings m_settings;
    CostLedger& m_ledger;
    QString m_operation;
    HttpClient m_client;
    bool m_stopped = false;
    QString m_searchedQuery;
};

} // namespace kelvora
