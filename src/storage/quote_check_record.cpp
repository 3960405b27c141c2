/*
 * Keeps the settled quote check outcomes of each answer turn, and whether checking runs
 * automatically, in a JSON file under the profile. load reads it on a worker; when it cannot be
 * parsed or has the wrong shape, it is copied aside under a name stamped with the time and the
 * defaults stay. setAutomatic and keep change the state in memory and then save, which hands an
 * encoder of a sorted snapshot to a write chain that goes through a temporary file. idle waits for
 * that chain.
 */
#include "storage/quote_check_record.h"

#include "core/clock.h"
#include "core/digests.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"

#include <QDir>

#include <map>

namespace kelvora {
namespace {

struct RecordReading {
    bool present = false;
    // Starts true, so an absent file reads as not present, and load keeps its defaults without
    // copying anything aside.
    bool readable = true;
    Json document;
};

RecordReading readCheckRecord(QString path)
{
    RecordReading reading;
    if (!files::exists(path)) return reading;
    reading.present = true;
    try {
        reading.document = parseJson(files::readAll(path));
        if (!reading.document.is_object()) reading.readable = false;
    } catch (const KelvoraError&) {
        reading.readable = false;
    }
    return reading;
}

void keepUnreadableCheckRecord(QString path, qint64 millis)
{
    // The copy is named "<path>.unreadable-<ms since the epoch>".
    files::copyToNewFile(path, QStringLiteral("%1.unreadable-%2").arg(path).arg(millis));
}

QByteArray encodeRecord(bool automatic, std::map<QString, QList<QuoteCheck>> turns)
{
    Json out = Json::object();
    out["automatic"] = automatic;
    Json kept = Json::object();
    for (const auto& [key, checks] : turns) {
        Json list = Json::array();
        // Unsettled checks are written as null so each check keeps its position in the turn's
        // list; load reads null back as a Checking QuoteCheck.
        for (const QuoteCheck& check : checks) list.push_back(check.settled() ? check.toJson() : Json());
        kept[key.toStdString()] = std::move(list);
    }
    out["turns"] = std::move(kept);
    return dumpJson(out);
}

} // namespace

QuoteCheckRecord::QuoteCheckRecord(const QString& profileDirectory, QObject* parent)
    : QObject(parent),
      m_chain(QDir(profileDirectory).filePath(fileName), QDir(profileDirectory).filePath(fileName + QStringLiteral(".tmp")))
{
}

QCoro::Task<void> QuoteCheckRecord::load()
{
    const QString file = path();
    const RecordReading reading = co_await onWorker(nullptr, &readCheckRecord, file);
    if (!reading.present) co_return;
    bool readable = reading.readable;
    QHash<QString, QList<QuoteCheck>> turns;
    bool automatic = true;
    if (readable) {
        try {
            const Json& doc = reading.document;
            if (doc.contains("automatic")) {
                // A missing "automatic" keeps true; a non-boolean one makes the whole file
                // unreadable.
                if (!doc["automatic"].is_boolean()) throw FormatError(QStringLiteral("automatic"));
                automatic = doc["automatic"].get<bool>();
            }
            const Json& kept = doc.contains("turns") ? doc["turns"] : Json::object();
            if (!kept.is_object()) throw FormatError(QStringLiteral("turns"));
            for (auto it = kept.begin(); it != kept.end(); ++it) {
                if (!it.value().is_array()) throw FormatError(QStringLiteral("turn"));
                QList<QuoteCheck> checks;
                // One bad entry, such as an unknown state, makes the whole file unreadable, not
                // just that turn.
                for (const Json& entry : it.value()) checks.append(entry.is_null() ? QuoteCheck{} : QuoteCheck::fromJson(entry));
                turns.insert(QString::fromStdString(it.key()), checks);
            }
        } catch (const KelvoraError&) {
            readable = false;
        }
    }
    if (!readable) {
        // Kept aside, never written over; checking starts afresh.
        const qint64 now = appClock().now().millisSinceEpoch();
        co_await onWorker(nullptr, &keepUnreadableCheckRecord, file, now);
        co_return;
    }
    // State changes only after the whole file parsed, so a half-read file is never applied.
    m_automatic = automatic;
    m_turns = std::move(turns);
}

QString QuoteCheckRecord::keyFor(const Turn& turn)
{
    const QString identity = turn.date.toIsoText() + u'\n' + turn.costOperation + u'\n' + turn.question;
    // The first 32 hex digits of the SHA-256 of date, cost operation and question joined by
    // newlines, so the same turn gets the same key on every run.
    return sha256Hex(identity.toUtf8()).left(32);
}

QCoro::Task<void> QuoteCheckRecord::setAutomatic(bool on)
{
    // Setting the current value emits nothing and saves nothing.
    if (on == m_automatic) co_return;
    m_automatic = on;
    Q_EMIT automaticChanged();
    co_await save();
}

QList<QuoteCheck> QuoteCheckRecord::outcomes(const QString& turnKey) const { return m_turns.value(turnKey); }

QCoro::Task<void> QuoteCheckRecord::keep(QString turnKey, QList<QuoteCheck> checks, QSet<QString> live)
{
    for (auto it = m_turns.begin(); it != m_turns.end();) {
        // Prunes first: every turn not in `live` is dropped; a result for a turn no longer live is
        // discarded, but the pruning is still saved.
        it = live.contains(it.key()) ? std::next(it) : m_turns.erase(it);
    }
    if (live.contains(turnKey)) m_turns.insert(turnKey, std::move(checks));
    co_await save();
}

QCoro::Task<void> QuoteCheckRecord::save()
{
    // Sorted by key, so the same outcomes always write the same bytes.
    std::map<QString, QList<QuoteCheck>> turns;
    for (auto it = m_turns.cbegin(); it != m_turns.cend(); ++it) turns.emplace(it.key(), it.value());
    // The encoder is bound to a copy of the state taken now, so later changes to m_turns do not
    // alter this write.
    std::function<QByteArray()> produce = std::bind(&encodeRecord, m_automatic, std::move(turns));
    co_await m_chain.write(std::move(produce));
}

QCoro::Task<void> QuoteCheckRecord::idle() { co_await m_chain.idle(); }

} // namespace kelvora
