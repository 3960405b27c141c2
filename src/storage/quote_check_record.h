#pragma once

#include "core/write_chain.h"
#include "storage/quote_check.h"
#include "storage/turn.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

namespace kelvora {

// The checked quotes of the history, beside library.json rather than in it
// (whose form stays as it is): "quote-checks.json" in the profile, keyed by
// turn, one outcome per block; and whether answers are checked on arrival.
// A turn's outcomes are only those that settled; a file without the record,
// or a turn without outcomes, simply means nothing was checked yet.
class QuoteCheckRecord : public QObject {
    Q_OBJECT

public:
    static inline const QString fileName = QStringLiteral("quote-checks.json");

    explicit QuoteCheckRecord(const QString& profileDirectory, QObject* parent = nullptr);   // touches no file

    // Reads the file on a worker. A missing file leaves the defaults (checking
    // on, nothing checked); one that cannot be read is copied aside as
    // "quote-checks.json.unreadable-<ms>" and the defaults are used.
    QCoro::Task<void> load();

    // The key of a turn: its date, cost operation and question, digested.
    static QString keyFor(const Turn& turn);

    bool automatic() const { return m_automatic; }
    QCoro::Task<void> setAutomatic(bool on);

    // The outcomes kept for a turn, one per block (Checking where none was
    // kept); empty when the turn has none.
    QList<QuoteCheck> outcomes(const QString& turnKey) const;

    // Keeps a turn's settled outcomes and drops those of turns not in `live`
    // (the keys of the stored history); then saves.
    QCoro::Task<void> keep(QString turnKey, QList<QuoteCheck> checks, QSet<QString> live);

    QCoro::Task<void> idle();
    QString path() const { return m_chain.target(); }

Q_SIGNALS:
    void automaticChanged();

private:
    QCoro::Task<void> save();

    WriteChain m_chain;
    bool m_automatic = true;
    QHash<QString, QList<QuoteCheck>> m_turns;
};

} // namespace kelvora
