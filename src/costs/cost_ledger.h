#pragma once

#include "core/json_fields.h"
#include "core/write_chain.h"
#include "costs/cost_event.h"
#include "costs/encoded_records.h"

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>

namespace kelvora {

// What the ledger takes from the bytes of costs.json: the records (those
// left "pending" by a stopped app read as "unknown"), each with its encoded
// form, and the budget, question and upload amounts (an amount not above 0
// reads as not set). Throws FormatError when the records cannot be read.
struct LedgerContent {
    QList<CostEvent> events;
    QList<QByteArray> encoded;
    std::optional<double> amounts[3];   // monthly budget, question warning, upload warning
};
LedgerContent readLedgerContent(const QByteArray& bytes);

// The local record of every paid request made with the user's own
// connection. A record reaches the disk before its request is sent; an
// unreadable costs.json blocks new paid requests rather than risk hiding a
// charge. Observers are told through changed() after every visible change.
class CostLedger : public QObject {
    Q_OBJECT

public:
    static inline const QString blockedNotice =
        QStringLiteral("费用记录无法读取，已保留文件；为避免遗漏费用，暂停新的云端请求。");
    static inline const QString snapshotNotice = QStringLiteral("账号核查快照无法读取，请重新核查。");
    static inline const QString beginFailed = QStringLiteral("无法保存费用记录，本次请求尚未发送，请检查磁盘。");
    static inline const QString finishNotSaved =
        QStringLiteral("最新用量未能保存；磁盘中的未完成记录会标为待核对，请检查磁盘。");
    static inline const QString invalidAmount = QStringLiteral("金额必须大于 0；留空表示不设置。");

    explicit CostLedger(const QString& directory, QObject* parent = nullptr);

    // Reads costs.json and account-cost-snapshot.json. Never fails: problems
    // end in notice() and blocked().
    QCoro::Task<void> load();

    // Writes the whole ledger as it is now, behind earlier writes.
    QCoro::Task<void> save();

    // Completes when every write issued so far has finished and the disk is
    // quiet again (see WriteChain::idle).
    QCoro::Task<void> saved();

    // Opens a "pending" record and returns it once it is safely on disk.
    QCoro::Task<CostEvent> begin(QString baseUrl, QString kind, QString label, QString operation,
                                 QString model = {});

    // Completes a record with its final status and the service's usage
    // object (absent when there was no answer). Never fails.
    QCoro::Task<void> finish(CostEvent record, QString status, QString requestId = {},
                             std::optional<Json> usage = std::nullopt);

    // Sets the monthly budget and the two reminder lines (each > 0 or none).
    QCoro::Task<void> preferences(std::optional<double> monthlyBudget, std::optional<double> questionWarning,
                                  std::optional<double> uploadWarning);

    QList<CostEvent> month() const;
    double knownTotal() const;
    QString budgetNotice() const;

    const QList<CostEvent>& events() const { return m_events; }
    std::optional<double> monthlyBudget() const { return m_monthlyBudget; }
    std::optional<double> questionWarning() const { return m_questionWarning; }
    std::optional<double> uploadWarning() const { return m_uploadWarning; }
    const QString& notice() const { return m_notice; }
    bool blocked() const { return m_blocked; }
    const std::optional<Json>& accountSnapshot() const { return m_accountSnapshot; }

Q_SIGNALS:
    void changed();

private:
    qsizetype indexOf(const QString& id) const;
    void setEvent(qsizetype index, const CostEvent& event);

    QString m_directory;
    QList<CostEvent> m_events;
    EncodedRecords m_encoded;   // each record's JSON, kept in step with m_events
    std::optional<double> m_monthlyBudget;
    std::optional<double> m_questionWarning;
    std::optional<double> m_uploadWarning;
    QString m_notice;
    bool m_blocked = false;
    std::optional<Json> m_accountSnapshot;
    WriteChain m_chain;
};

} // namespace kelvora
