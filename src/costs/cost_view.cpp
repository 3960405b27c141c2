/*
 * Derives what the cost centre shows from the ledger: a CostView of records with their priced
 * total and count of unpriced ones, per-day sums for the current month, the texts of a record row,
 * and the conversion of amounts to and from the reminder fields. Nothing is cached; each call
 * recomputes from the ledger's current events.
 */
#include "costs/cost_view.h"

#include "core/clock.h"
#include "core/errors.h"
#include "costs/cost_ledger.h"
#include "costs/price_rule.h"

#include <QLocale>

#include <cmath>

namespace kelvora {

CostView CostView::of(const CostLedger& ledger, const std::optional<QString>& operation)
{
    CostView view;
    const QList<CostEvent>& events = ledger.events();
    if (!operation) {
        const QList<CostEvent> month = ledger.month();
        view.records.reserve(month.size());
        // The month's records are copied from last to first, reversing the ledger's order.
        for (auto it = month.crbegin(); it != month.crend(); ++it) view.records.append(*it);
    } else if (!operation->isEmpty()) {
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (it->operation == *operation) view.records.append(*it);
        }
    }
    // Only priced records add to the total: amounts 1.5, none and 2 give a total of 3.5 with 1
    // unpriced.
    for (const CostEvent& event : std::as_const(view.records)) {
        if (event.amount) {
            view.total += *event.amount;
        } else {
            ++view.unpriced;
        }
    }
    return view;
}

QString CostView::headline() const
{
    if (records.isEmpty()) return QStringLiteral("还没有记录");
    // When some but not all records are unpriced, the headline is the total of the priced ones
    // alone.
    if (unpriced == records.size()) return QStringLiteral("金额待核实");
    return displayMoney(total);
}

DailyCosts DailyCosts::of(const CostView& month)
{
    DailyCosts days;
    const QDate today = appClock().now().toDateTime().date();
    days.first = QDate(today.year(), today.month(), 1);
    // One slot per day of the current month, so a 30-day month gives 30 amounts and 30 unpriced
    // counts.
    const int length = today.daysInMonth();
    days.amounts = QList<double>(length, 0.0);
    days.unpriced = QList<int>(length, 0);
    for (const CostEvent& event : month.records) {
        // The day as the record's own date reads (local, or UTC for a UTC record).
        const int day = event.at.wall().day;
        // Days outside the current month's range are skipped instead of indexing past the lists.
        if (day < 1 || day > length) continue;
        if (event.amount) {
            days.amounts[day - 1] += *event.amount;
        } else {
            ++days.unpriced[day - 1];
        }
    }
    return days;
}

namespace costRow {

QString amountText(const CostEvent& event) { return event.amount ? displayMoney(*event.amount) : QStringLiteral("待核实"); }

QString statusLine(const CostEvent& event)
{
    // Month-day and hours:minutes out of the standard date-time text.
    const QString at = event.at.toIsoText();
    // Characters 5 to 9 of the ISO text are the month and day, characters 11 to 15 the hours and
    // minutes.
    return event.statusText() + QStringLiteral(" · ") + at.mid(5, 5) + QLatin1Char(' ') + at.mid(11, 5);
}

QString estimateLine(const CostEvent& event)
{
    return QStringLiteral("精确估算：") + money(event.amount) + QStringLiteral(" · 价格核对：") + event.priceVersion;
}

QString usageLine(const CostEvent& event)
{
    // Only model records carry token counts; every other kind gets a fixed note to check the bill.
    if (event.kind != QLatin1String("model")) return QStringLiteral("服务方没有返回完整用量，需在账单中核对。");
    const auto count = [](const std::optional<qint64>& tokens, const QString& missing) {
        // A missing input or output count reads "未知", a missing cached count "未返回".
        return tokens ? QString::number(*tokens) : missing;
    };
    const QString unknown = QStringLiteral("未知");
    return event.model + QStringLiteral(" · 输入 ") + count(event.input, unknown) + QStringLiteral(" / 输出 ") +
           count(event.output, unknown) + QStringLiteral(" Token · 缓存 ") + count(event.cached, QStringLiteral("未返回"));
}

QString requestLine(const CostEvent& event)
{
    // Empty text for a record without a request id, which expandedLines uses to leave the line
    // out.
    return event.requestId.isEmpty() ? QString() : QStringLiteral("请求号 ") + event.requestId;
}

} // namespace costRow

QString amountFieldText(std::optional<double> amount)
{
    if (!amount) return {};
    // The shortest digits that read back as the same number, always in
    // plain decimal notation (0.0000001, never 1e-07).
    QString text = QString::number(*amount, 'f', QLocale::FloatingPointShortest);
    // A whole number gets ".0" so it reads as an amount: 5 becomes "5.0"; infinities are left
    // without it.
    if (!text.contains(QLatin1Char('.')) && std::isfinite(*amount)) text += QStringLiteral(".0");
    return text;
}

std::optional<double> readAmountField(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Blank or whitespace-only text means "not set" rather than an error.
    if (trimmed.isEmpty()) return std::nullopt;
    bool ok = false;
    // The C locale: a decimal point, never a comma, whatever the desktop's language.
    QLocale c = QLocale::c();
    // Group separators are refused, so "1,000" fails instead of reading as 1000.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    const double value = c.toDouble(trimmed, &ok);
    // "inf" and "nan" read as numbers here, but are no amount.
    if (!ok || !std::isfinite(value)) throw UserError(QStringLiteral("请输入有效金额。"));
    return value;
}

} // namespace kelvora
