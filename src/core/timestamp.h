#pragma once

#include <QDateTime>
#include <QString>

namespace kelvora {

// An instant with microsecond precision, and whether it is meant as local
// time (what the app writes) or as UTC (a text read with Z or an offset).
// QDateTime stops at milliseconds; stored dates keep microseconds.
class Timestamp {
public:
    Timestamp() = default;

    static Timestamp local(qint64 microsSinceEpoch) { return Timestamp(microsSinceEpoch, false); }
    static Timestamp utc(qint64 microsSinceEpoch) { return Timestamp(microsSinceEpoch, true); }

    // Reads any ISO-8601 date or date and time ("2025-03-08", "20250308",
    // "2025-03-08 21:04", "2025-03-08T21:04:05.123456", with "Z" or "+08:00").
    // A text without zone is local time. Throws FormatError for anything else.
    static Timestamp parseIso(const QString& text);

    qint64 microsSinceEpoch() const { return m_micros; }
    qint64 millisSinceEpoch() const;
    bool isUtc() const { return m_utc; }

    // The extended ISO-8601 form: 2025-03-08T21:04:05.123, with three more
    // digits when the microseconds are not zero. Local instants carry no zone
    // designator; UTC instants end in "Z" so they read back as the same kind.
    QString toIsoText() const;

    // Calendar fields in the instant's own kind (local or UTC).
    struct Wall {
        qint64 year;
        int month, day, hour, minute, second, micros;
    };
    Wall wall() const;
    QDateTime toDateTime() const;
    int year() const { return static_cast<int>(wall().year); }
    int month() const { return wall().month; }

    Timestamp plusMicros(qint64 micros) const { return Timestamp(m_micros + micros, m_utc); }

    friend bool operator==(const Timestamp&, const Timestamp&) = default;

private:
    Timestamp(qint64 micros, bool utc) : m_micros(micros), m_utc(utc) {}

    qint64 m_micros = 0;
    bool m_utc = false;
};

} // namespace kelvora
