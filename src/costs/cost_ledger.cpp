/*
 * Keeps the local ledger of paid requests in costs.json, along with the account snapshot stored
 * beside it. load reads both files. begin, finish and preferences change the in-memory records and
 * amounts, then call save, which hands WriteChain a producer that lays out the file from each
 * record's already encoded JSON. m_events and m_encoded must match index for index, so every
 * insert, replace and removal touches both. A costs.json that exists but cannot be read sets the
 * blocked state, after which save and begin throw.
 */
#include "costs/cost_ledger.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"
#include "costs/price_rule.h"

#include <QDir>
#include <QPointer>

#include <cmath>
#include <limits>

namespace kelvora {
namespace {

// What reading costs.json gave; parts are taken over in file order and stay
// taken over when a later part fails.
constexpr const char* amountKeys[3] = {"monthlyBudget", "questionWarning", "uploadWarning"};

// The flags separate three cases: a missing file (all false), a read that threw (exists and
// failed), and a good read (exists and eventsRead).
struct LedgerFile {
    bool exists = false;
    bool failed = false;
    bool eventsRead = false;
    LedgerContent content;
    EncodedRecords records;   // content.encoded laid out for writing
};

LedgerFile readLedgerFile(QString path)
{
    LedgerFile file;
    // A missing file is not an error; the ledger simply starts empty and unblocked.
    if (!files::exists(path)) return file;
    file.exists = true;
    try {
        file.content = readLedgerContent(files::readAll(path));
        // The encoded forms move into records and are cleared from content, so the ledger does not
        // hold them twice.
        file.records = EncodedRecords(file.content.encoded);
        file.content.encoded.clear();
        file.eventsRead = true;
    } catch (const std::exception&) {
        // Any exception, whether from reading or from parsing, counts as an unreadable ledger.
        // Nothing is written to the file here.
        file.failed = true;
    }
    return file;
}

struct SnapshotFile {
    bool exists = false;
    std::optional<Json> object;
};

SnapshotFile readSnapshotFile(QString path)
{
    SnapshotFile file;
    if (!files::exists(path)) return file;
    file.exists = true;
    try {
        Json json = parseJson(files::readAll(path));
        // Valid JSON that is not an object leaves object empty, the same as a parse failure, so
        // load reports both cases with one notice.
        if (json.is_object()) file.object = std::move(json);
    } catch (const std::exception&) {
    }
    return file;
}

struct LedgerSnapshot {
    QList<QByteArray> encoded;   // blocks of records (EncodedRecords::blocks)
    std::optional<double> amounts[3];
};

// The file as pieces: the blocks of stored records' JSON between the
// brackets, so a save of a large ledger copies nothing before the write.
QList<QByteArray> encodeLedger(const LedgerSnapshot& snapshot)
{
    QList<QByteArray> pieces;
    // Reserves room for every block, a comma between each pair, the head and the tail.
    pieces.reserve(snapshot.encoded.size() * 2 + 2);
    pieces.append(QByteArrayLiteral("{\"events\":["));
    for (qsizetype i = 0; i < snapshot.encoded.size(); ++i) {
        if (i > 0) pieces.append(QByteArrayLiteral(","));
        pieces.append(snapshot.encoded[i]);
    }
    // The tail closes the array, adds the three amounts in amountKeys order and ends with the
    // closing brace. For example, blocks A and B give the pieces head, A, comma, B, tail.
    QByteArray tail = "]";
    for (int i = 0; i < 3; ++i) {
        tail += ",\"" + QByteArray(amountKeys[i]) + "\":";
        JsonStreamWriter(tail).value(snapshot.amounts[i]);
    }
    pieces.append(tail + '}');
    return pieces;
}

// A usage count: a number at least 0 without a fraction, else none.
std::optional<qint64> tokenCount(const Json& usage, const char* key)
{
    const auto it = usage.find(key);
    if (it == usage.end() || !it->is_number()) return std::nullopt;
    // Each of these reads as none: an unsigned value beyond qint64, a negative integer, and a
    // double that is non-finite, negative or fractional. For example, 12.0 gives 12 and 12.5 gives
    // none.
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
            return static_cast<qint64>(u);
        }
        const auto v = it->get<std::int64_t>();
        return v >= 0 ? std::optional<qint64>(v) : std::nullopt;
    }
    const double d = it->get<double>();
    // 9.2e18 lies just under the qint64 maximum of about 9.22e18, which keeps the cast below in
    // range.
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(d);
}

bool missingOrNullKey(const Json& usage, const char* key)
{
    const auto it = usage.find(key);
    // An explicit null counts as missing, so finish falls back to the other key name.
    return it == usage.end() || it->is_null();
}

// No amount is valid. A given amount must be finite and above 0, so 0, negative numbers, NaN and
// infinities are rejected.
bool validAmount(const std::optional<double>& amount) { return !amount || (std::isfinite(*amount) && *amount > 0); }

} // namespace

LedgerContent readLedgerContent(const QByteArray& bytes)
{
    LedgerContent content;
    // Any failure while reading throws, including one malformed record, and that rejects the whole
    // file.
    const JsonDocumentView document = JsonDocumentView::parse(bytes);
    const JsonView root = requireObject(document.root(), "costs");
    const JsonView list = requireArray(root, "events");
    content.events.reserve(static_cast<qsizetype>(list.size()));
    content.encoded.reserve(static_cast<qsizetype>(list.size()));
    for (const JsonView item : list) {
        CostEvent event = CostEvent::fromJson(item);
        // The app stopped before this request completed.
        if (event.status == QLatin1String("pending")) event.status = QStringLiteral("unknown");
        // The record is encoded after the pending status is replaced, so the next save writes
        // "unknown" as well.
        content.encoded.append(event.toJsonBytes());
        content.events.append(std::move(event));
    }
    for (int i = 0; i < 3; ++i) {
        // Stored amounts obey the rule that preferences() enforces: an amount
        // that is not above 0 (a hand-edited 0 would divide by zero in the
        // notice) is read as not set.
        const std::optional<double> amount = numberOrNull(root, amountKeys[i]);
        if (validAmount(amount)) content.amounts[i] = amount;
    }
    return content;
}

CostLedger::CostLedger(const QString& directory, QObject* parent)
    : QObject(parent),
      m_directory(files::absolute(directory)),
      m_chain(QDir(m_directory).filePath(QStringLiteral("costs.json")),
              QDir(m_directory).filePath(QStringLiteral("costs.tmp")), true)
{
}

QCoro::Task<void> CostLedger::load()
{
    // readLedgerFile runs through onWorker with the chain's target path, costs.json.
    const LedgerFile file = co_await onWorker(nullptr, &readLedgerFile, m_chain.target());
    // Only a full read replaces the in-memory records and amounts.
    if (file.eventsRead) {
        m_events = file.content.events;
        m_encoded = file.records;
        m_monthlyBudget = file.content.amounts[0];
        m_questionWarning = file.content.amounts[1];
        m_uploadWarning = file.content.amounts[2];
    }
    if (file.failed) {
        // save and begin both check this flag before any write, so the kept file is never
        // overwritten.
        m_blocked = true;
        m_notice = blockedNotice;
    }

    QString snapshotPath = QDir(m_directory).filePath(QStringLiteral("account-cost-snapshot.json"));
    const SnapshotFile snapshot = co_await onWorker(nullptr, &readSnapshotFile, std::move(snapshotPath));
    // A missing snapshot is normal and sets no notice. An unreadable one replaces any blocked
    // notice in notice(), while blocked() still holds.
    if (snapshot.exists) {
        if (snapshot.object) {
            m_accountSnapshot = snapshot.object;
        } else {
            m_notice = snapshotNotice;
        }
    }
}

QCoro::Task<void> CostLedger::save()
{
    // Later notices may replace the blocked one; the refusal still says why.
    if (m_blocked) throw UserError(blockedNotice);
    // The snapshot is taken by value now, so this write records the ledger as it is at the call,
    // even if the ledger changes before the chain reaches it.
    LedgerSnapshot snapshot{m_encoded.blocks(), {m_monthlyBudget, m_questionWarning, m_uploadWarning}};
    // The producer builds the pieces only when the chain calls it.
    std::function<QList<QByteArray>()> produce = std::bind(&encodeLedger, std::move(snapshot));
    co_await m_chain.writePieces(std::move(produce));
}

QCoro::Task<void> CostLedger::saved() { co_await m_chain.idle(); }

qsizetype CostLedger::indexOf(const QString& id) const
{
    // Records being completed are nearly always among the newest.
    for (qsizetype i = m_events.size() - 1; i >= 0; --i) {
        // Returns -1 when no record has the id.
        if (m_events[i].id == id) return i;
    }
    return -1;
}

void CostLedger::setEvent(qsizetype index, const CostEvent& event)
{
    // Keeps the record and its encoded JSON at the same index.
    m_events[index] = event;
    m_encoded.replace(index, event.toJsonBytes());
}

QCoro::Task<CostEvent> CostLedger::begin(QString baseUrl, QString kind, QString label, QString operation, QString model)
{
    if (m_blocked) throw UserError(blockedNotice);
    const Timestamp now = appClock().now();
    CostEvent event;
    // The id joins the current microseconds with the record count; for example, time 5000000 with
    // three records gives "5000000-3".
    event.id = QStringLiteral("%1-%2").arg(now.microsSinceEpoch()).arg(m_events.size());
    event.operation = std::move(operation);
    event.label = std::move(label);
    event.kind = std::move(kind);
    event.model = std::move(model);
    event.baseUrl = std::move(baseUrl);
    event.at = now;
    // Each record keeps the version of the price rule it was opened under.
    event.priceVersion = priceVersion;
    // The record is added before the write, so the saved file already holds it as pending.
    m_events.append(event);
    m_encoded.append(event.toJsonBytes());

    // The profile may close while the write is under way: touch nothing then.
    const QPointer<CostLedger> alive(this);
    bool saved = true;
    try {
        co_await save();
    } catch (...) {
        saved = false;
    }
    // If the ledger was destroyed during the write, nothing is touched and the caller is still
    // refused.
    if (!alive) throw UserError(beginFailed);
    if (!saved) {
        // Other requests may have opened records meanwhile: remove this one by id.
        const qsizetype index = indexOf(event.id);
        if (index >= 0) {
            m_events.removeAt(index);
            m_encoded.removeAt(index);
        }
        // The caller must not send the request, since beginFailed tells the user it was not sent.
        throw UserError(beginFailed);
    }
    // changed() fires only once the record has been written.
    Q_EMIT changed();
    co_return event;
}

QCoro::Task<void> CostLedger::finish(CostEvent record, QString status, QString requestId, std::optional<Json> usage)
{
    const qsizetype index = indexOf(record.id);
    // A status moves once, from "pending" to a final one; a late or repeated
    // completion never rewrites a record.
    static const QStringList finalStatuses = {QStringLiteral("returned"), QStringLiteral("failed"),
                                              QStringLiteral("unknown"), QStringLiteral("cancelled")};
    // Three kinds of call are ignored silently: an unknown id, a record that is no longer pending
    // (including one read back as "unknown" after a restart), and a status outside the four final
    // ones.
    if (index < 0 || m_events[index].status != QLatin1String("pending") || !finalStatuses.contains(status)) co_return;
    {
        // Works on a copy and stores it through setEvent, so the encoded form follows.
        CostEvent event = m_events[index];
        event.status = std::move(status);
        event.requestId = std::move(requestId);
        // The counts are cleared first, so a completion without a usage object records none rather
        // than stale numbers.
        event.input = event.output = event.cached = std::nullopt;
        if (usage && usage->is_object()) {
            // prompt_tokens is used when it is present and not null, otherwise input_tokens. A
            // present but invalid prompt_tokens gives none without trying input_tokens; the output
            // count follows the same rule.
            event.input = tokenCount(*usage, missingOrNullKey(*usage, "prompt_tokens") ? "input_tokens" : "prompt_tokens");
            event.output = tokenCount(*usage, missingOrNullKey(*usage, "completion_tokens") ? "output_tokens"
                                                                                             : "completion_tokens");
            const auto details = usage->find("prompt_tokens_details");
            // The cached count is read only from prompt_tokens_details.cached_tokens.
            if (details != usage->end() && details->is_object()) event.cached = tokenCount(*details, "cached_tokens");
        }
        // Only model requests whose endpoint and model pricedEndpoint accepts get an amount.
        // Others keep the none set by begin and count as unpriced.
        if (event.kind == QLatin1String("model") && pricedEndpoint(event.baseUrl, event.model)) {
            event.amount = qwenPlusPrice(event.input, event.output);
        }
        setEvent(index, event);
    }
    const QPointer<CostLedger> alive(this);
    bool saved = true;
    try {
        co_await save();
    } catch (...) {
        saved = false;
    }
    if (!alive) co_return;
    // A failed save only leaves a notice. The record stays completed in memory, and changed()
    // still fires.
    if (!saved) m_notice = finishNotSaved;
    Q_EMIT changed();
}

QCoro::Task<void> CostLedger::preferences(std::optional<double> monthlyBudget, std::optional<double> questionWarning,
                                          std::optional<double> uploadWarning)
{
    // All three amounts are checked before any of them is touched.
    if (!validAmount(monthlyBudget) || !validAmount(questionWarning) || !validAmount(uploadWarning)) {
        throw UserError(invalidAmount);
    }
    // The old values are kept so a failed write can be rolled back.
    const auto oldBudget = m_monthlyBudget, oldQuestion = m_questionWarning, oldUpload = m_uploadWarning;
    m_monthlyBudget = monthlyBudget;
    m_questionWarning = questionWarning;
    m_uploadWarning = uploadWarning;
    const QPointer<CostLedger> alive(this);
    std::exception_ptr failure;
    try {
        co_await save();
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the ledger is gone, nothing is restored and the error is not passed on.
    if (!alive) co_return;
    // The previous amounts are restored so memory matches the file, then the write error goes to
    // the caller.
    if (failure) {
        m_monthlyBudget = oldBudget;
        m_questionWarning = oldQuestion;
        m_uploadWarning = oldUpload;
        std::rethrow_exception(failure);
    }
    Q_EMIT changed();
}

namespace {

// Whether a record belongs to the current calendar month. Local records belong
// when they fall between its first local midnight and the next month's;
// records read with an explicit UTC time are compared by their UTC year and month.
class CurrentMonth {
public:
    // The month comes from the app clock's local date at construction.
    CurrentMonth() : m_today(appClock().now().toDateTime().date())
    {
        const QDate first(m_today.year(), m_today.month(), 1);
        // QDateTime gives milliseconds, and multiplying by 1000 matches Timestamp's microseconds.
        m_start = QDateTime(first, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
        // The end is exclusive at the next month's first local midnight; addMonths(1) carries
        // December into January of the next year.
        m_end = QDateTime(first.addMonths(1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
    }

    bool contains(const CostEvent& event) const
    {
        // For example, a UTC record at 23:30 on the last day of the month counts in that month
        // even where local time is already the next one.
        return event.at.isUtc() ? (event.at.year() == m_today.year() && event.at.month() == m_today.month())
                                : (event.at.microsSinceEpoch() >= m_start && event.at.microsSinceEpoch() < m_end);
    }

private:
    QDate m_today;
    qint64 m_start = 0;
    qint64 m_end = 0;
};

} // namespace

QList<CostEvent> CostLedger::month() const
{
    // Built once per call, so every record is judged against the same month bounds.
    const CurrentMonth current;
    QList<CostEvent> out;
    for (const CostEvent& event : m_events) {
        if (current.contains(event)) out.append(event);
    }
    return out;
}

double CostLedger::knownTotal() const
{
    // Asked on every redraw of the shelf's budget line: sum in place, copy nothing.
    const CurrentMonth current;
    double total = 0;
    for (const CostEvent& event : m_events) {
        // Unpriced records add 0, so the total covers known amounts only.
        if (current.contains(event)) total += event.amount.value_or(0.0);
    }
    return total;
}

QString CostLedger::budgetNotice() const
{
    if (!m_monthlyBudget) return QStringLiteral("月预算未设置");
    // A stored budget is always above 0 because validAmount checks it, so the division is defined.
    // For example, 85 spent against a budget of 100 gives 0.85 and the 80% notice.
    const double ratio = knownTotal() / *m_monthlyBudget;
    if (ratio >= 1) return QStringLiteral("已知用量折算已达月预算；新付费操作需确认");
    if (ratio >= 0.8) return QStringLiteral("已知用量折算已达月预算的 80%");
    return QStringLiteral("月预算 ") + money(*m_monthlyBudget);
}

} // namespace kelvora
