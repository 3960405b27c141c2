#pragma once

#include "costs/cost_event.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace kelvora {

class CostLedger;

// What the cost centre shows of the ledger: the month's records, or one
// operation's records whatever their date, newest first, with their figures.
struct CostView {
    QList<CostEvent> records;   // newest first
    double total = 0;           // absent amounts count as 0
    int unpriced = 0;           // records without an amount

    // The month view without an operation; the operation view with one (an
    // empty operation id, from a turn older than the ledger, has no records).
    static CostView of(const CostLedger& ledger, const std::optional<QString>& operation);

    int count() const { return static_cast<int>(records.size()); }

    // The card's large figure: "还没有记录", "金额待核实" or the short money text.
    QString headline() const;
};

// The estimated amount of each day of the current month, for the chart.
struct DailyCosts {
    QDate first;                  // the month's first day
    QList<double> amounts;        // one per day of the month
    QList<int> unpriced;          // records without an amount, per day

    static DailyCosts of(const CostView& month);
};

// The texts of one record row in the cost centre.
namespace costRow {
QString amountText(const CostEvent& event);   // "待核实" or the short money text
QString statusLine(const CostEvent& event);   // status text · MM-DD HH:MM
QString estimateLine(const CostEvent& event); // 精确估算：… · 价格核对：…
QString usageLine(const CostEvent& event);    // tokens of a model call, else the billing hint
QString requestLine(const CostEvent& event);  // "请求号 …", empty without a request id
} // namespace costRow

// The reminder dialog's text of an amount: empty when not set, else the
// shortest decimal that reads back as the same number, with ".0" after a
// whole number (10 reads "10.0").
QString amountFieldText(std::optional<double> amount);

// The amount typed into a reminder field: none when empty after trimming,
// else a decimal number; anything else throws UserError("请输入有效金额。").
std::optional<double> readAmountField(const QString& text);

} // namespace kelvora
