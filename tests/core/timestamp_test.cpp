/*
 * Tests for Timestamp, which holds microseconds since the epoch and a local-or-UTC kind. parseIso
 * reads many ISO 8601 forms (basic and extended, week and ordinal dates, offsets, 24:00 and :60)
 * and turns any offset into a UTC instant. toIsoText always writes milliseconds, adds microseconds
 * only when nonzero and ends UTC values with Z. Expected values come from QDateTime in the
 * machine's local zone, and the round-trip tests require every accepted text to read back as the
 * same instant.
 */
#include "core/errors.h"
#include "core/timestamp.h"

#include <gtest/gtest.h>

using kelvora::FormatError;
using kelvora::Timestamp;

namespace {

// Builds the expected instant through QDateTime in the machine's zone at millisecond precision,
// then adds the sub-millisecond part.
qint64 localMicros(int y, int mo, int d, int h, int mi, int s, int ms, int us = 0)
{
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    return dt.toMSecsSinceEpoch() * 1000 + us;
}

// The same conversion in UTC, for texts that carry Z or an offset.
qint64 utcMicros(int y, int mo, int d, int h, int mi, int s, int ms, int us = 0)
{
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    return dt.toMSecsSinceEpoch() * 1000 + us;
}

} // namespace

TEST(Timestamp, WritesMillisecondsAndMicrosecondsOnlyWhenNotZero)
{
    // With 123 ms and no microseconds, exactly three fraction digits are written.
    EXPECT_EQ(Timestamp::local(localMicros(2025, 3, 8, 21, 4, 5, 123)).toIsoText(), "2025-03-08T21:04:05.123");
    EXPECT_EQ(Timestamp::local(localMicros(2025, 3, 8, 21, 4, 5, 123, 456)).toIsoText(), "2025-03-08T21:04:05.123456");
    // 0 ms and 7 µs give ".000007": once any microsecond is set, all six digits appear.
    EXPECT_EQ(Timestamp::local(localMicros(2025, 3, 8, 21, 4, 5, 0, 7)).toIsoText(), "2025-03-08T21:04:05.000007");
    EXPECT_EQ(Timestamp::local(localMicros(2025, 1, 2, 3, 4, 5, 0)).toIsoText(), "2025-01-02T03:04:05.000");
}

TEST(Timestamp, LocalTextRoundTripsExactly)
{
    // Only the shapes toIsoText produces, so the written text must match the input byte for byte.
    for (const char* text : {"2025-03-08T21:04:05.123", "2025-03-08T21:04:05.123456", "1999-12-31T23:59:59.999"}) {
        const Timestamp t = Timestamp::parseIso(QString::fromLatin1(text));
        EXPECT_FALSE(t.isUtc());
        EXPECT_EQ(t.toIsoText(), QString::fromLatin1(text));
    }
}

TEST(Timestamp, ReadsTheIsoFormsItMayMeet)
{
    struct Case {
        const char* text;
        qint64 micros;
        bool utc;
    };
    // A comma also separates the fraction (",5" is 500 ms), and a seventh fraction digit is cut
    // off, not rounded (".1234567" gives 123 ms 456 µs). An offset is subtracted to reach UTC:
    // 21:04+08:00 is 13:04Z, and 01:04-0230 is 03:34Z. A bare "+08" hour offset is also read.
    const Case cases[] = {
        {"2025-03-08", localMicros(2025, 3, 8, 0, 0, 0, 0), false},
        {"20250308", localMicros(2025, 3, 8, 0, 0, 0, 0), false},
        {"2025-03-08 21:04", localMicros(2025, 3, 8, 21, 4, 0, 0), false},
        {"2025-03-08T21:04:05", localMicros(2025, 3, 8, 21, 4, 5, 0), false},
        {"2025-03-08T21:04:05,5", localMicros(2025, 3, 8, 21, 4, 5, 500), false},
        {"2025-03-08T21:04:05.1234567", localMicros(2025, 3, 8, 21, 4, 5, 123, 456), false},
        {"2025-03-08T21:04:05Z", utcMicros(2025, 3, 8, 21, 4, 5, 0), true},
        {"2025-03-08T21:04:05.123z", utcMicros(2025, 3, 8, 21, 4, 5, 123), true},
        {"2025-03-08T21:04:05+08:00", utcMicros(2025, 3, 8, 13, 4, 5, 0), true},
        {"2025-03-08T01:04:05-0230", utcMicros(2025, 3, 8, 3, 34, 5, 0), true},
        {"2025-03-08T21:04+08", utcMicros(2025, 3, 8, 13, 4, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Timestamp t = Timestamp::parseIso(QString::fromLatin1(c.text));
        EXPECT_EQ(t.microsSinceEpoch(), c.micros);
        EXPECT_EQ(t.isUtc(), c.utc);
    }
}

TEST(Timestamp, RejectsTextsThatAreNotDates)
{
    // Rejected: empty text, a word, month 13, 30 February, hour 25, minute 61, a wrong date-time
    // separator, a dot with no digits and leading space.
    for (const char* text : {"", "yesterday", "2025-13-01", "2025-02-30", "2025-03-08T25:00", "2025-03-08T21:61",
                             "2025-03-08X21:04", "2025-03-08T21:04:05.", " 2025-03-08"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Timestamp::parseIso(QString::fromLatin1(text)), FormatError);
    }
}

TEST(Timestamp, UtcInstantsKeepTheirKindWhenWrittenAgain)
{
    const Timestamp t = Timestamp::parseIso(QStringLiteral("2025-01-31T23:30:00.000Z"));
    // A UTC value is written back with its Z and millisecond field, so reading it again keeps the
    // kind.
    EXPECT_EQ(t.toIsoText(), "2025-01-31T23:30:00.000Z");
    // year() and month() report the UTC fields here: 23:30Z on 31 January must give January in any
    // local zone.
    EXPECT_EQ(t.year(), 2025);
    EXPECT_EQ(t.month(), 1);
    EXPECT_EQ(Timestamp::parseIso(t.toIsoText()), t);
}

TEST(Timestamp, MicrosecondsBeforeTheEpochFormatCorrectly)
{
    // One microsecond before the epoch: formatting must step back to the previous second and show
    // 999999 µs, not cut toward zero.
    const Timestamp t = Timestamp::utc(-1);   // 1969-12-31T23:59:59.999999Z
    EXPECT_EQ(t.toIsoText(), "1969-12-31T23:59:59.999999Z");
}

TEST(Timestamp, AgreesWithTheSystemAcrossDaylightSavingChanges)
{
    // Every 7 minutes through the days the clocks change in Europe, and a
    // plain day; in a zone without changes this still compares every instant.
    const QDate days[] = {QDate(2026, 3, 29), QDate(2026, 10, 25), QDate(2026, 7, 1), QDate(2026, 12, 31)};
    for (const QDate& day : days) {
        // The window starts 6 hours before UTC midnight and spans 36 hours; the 7 min 123 ms step
        // keeps the seconds and milliseconds fields varying.
        const qint64 start = QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() - 6 * 3600 * 1000;
        for (qint64 ms = start; ms < start + 36LL * 3600 * 1000; ms += 7 * 60 * 1000 + 123) {
            const QDateTime system = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
            const Timestamp t = Timestamp::local(ms * 1000);
            ASSERT_EQ(t.toIsoText(), system.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))) << ms;
            ASSERT_EQ(t.month(), system.date().month());
            // Reading the text back gives the same instant, except in the
            // repeated hour after clocks go back, which is ambiguous.
            const Timestamp back = Timestamp::parseIso(t.toIsoText());
            if (back.microsSinceEpoch() != t.microsSinceEpoch()) {
                // A mismatch is allowed only as exactly one hour, the width of the repeated hour.
                ASSERT_EQ(std::llabs(back.microsSinceEpoch() - t.microsSinceEpoch()), 3600LL * 1'000'000) << ms;
            }
        }
    }
}

TEST(Timestamp, ReadsWeekOrdinalEndOfDayAndLeapSecondForms)
{
    struct Case {
        const char* text;
        qint64 micros;
    };
    // W51-3 is the Wednesday of ISO week 51 and matches ordinal day 350; 2024366 is day 366 of a
    // leap year. A lowercase 't' is accepted. 24:00 becomes midnight of the next day, and second
    // 60 lands on the next minute.
    const Case cases[] = {
        {"2026-W51-3", localMicros(2026, 12, 16, 0, 0, 0, 0)},
        {"2026W513T10:00", localMicros(2026, 12, 16, 10, 0, 0, 0)},
        {"2020-W53-7", localMicros(2021, 1, 3, 0, 0, 0, 0)},    // a year of 53 weeks
        {"2026-W01-1", localMicros(2025, 12, 29, 0, 0, 0, 0)},  // week 1 starts in the year before
        {"2026-350", localMicros(2026, 12, 16, 0, 0, 0, 0)},
        {"2024366", localMicros(2024, 12, 31, 0, 0, 0, 0)},
        {"2026-12-16t09:30:00", localMicros(2026, 12, 16, 9, 30, 0, 0)},
        {"2026-12-31T24:00", localMicros(2027, 1, 1, 0, 0, 0, 0)},
        {"2026-12-31T24:00:00.000", localMicros(2027, 1, 1, 0, 0, 0, 0)},
        {"2016-12-31T23:59:60", localMicros(2017, 1, 1, 0, 0, 0, 0)},
        {"0001-01-01", localMicros(1, 1, 1, 0, 0, 0, 0)},
        {"9999-12-31T23:59:59.999999", localMicros(9999, 12, 31, 23, 59, 59, 999, 999)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Timestamp::parseIso(QString::fromLatin1(c.text)).microsSinceEpoch(), c.micros);
    }
    // A leap second in UTC form also rolls over to the next minute.
    EXPECT_EQ(Timestamp::parseIso(QStringLiteral("2016-12-31T23:59:60Z")).microsSinceEpoch(),
              utcMicros(2017, 1, 1, 0, 0, 0, 0));
}

TEST(Timestamp, RefusesYearsAndFieldsOutsideTheReadableRange)
{
    // Years outside 0001 to 9999, week 53 of a 52-week year, week 0 and weekday 8 are refused. So
    // are day 366 of a common year, 24:00 with any nonzero field, second 61 and minute 60.
    // Offsets, 24:00 and leap seconds that push an in-range written date outside that span are
    // refused too.
    for (const char* text : {"-0044-03-15", "+12026-01-01", "-292278-01-01", "0000-01-01", "2025-W54-1", "2025-W53-1",
                             "2025-W10-8", "2025-W00-1", "2025-366", "2025-000", "2026-12-31T24:00:01",
                             "2026-12-31T24:30", "2026-12-31T24:00:00.5", "2016-12-31T23:59:61", "2026-12-16T23:60",
                             // Written years in range that name an instant outside it.
                             "0001-01-01T00:00:00+14:00", "0001-01-01T00:00:00.000001+00:01", "9999-12-31T23:59:59-12:00",
                             "9999-12-31T24:00Z", "9999-12-31T23:59:60Z", "9999-12-31T24:00"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Timestamp::parseIso(QString::fromLatin1(text)), FormatError);
    }
}

// Whatever is read is written in a form that reads back as the same instant.
TEST(Timestamp, EveryReadFormIsWrittenBackAsTheSameInstant)
{
    // The list mixes every accepted shape with local and offset times near the ends of the year
    // range. Both the instant and the local-or-UTC kind must survive writing and reading again.
    for (const char* text :
         {"2026-12-16", "20261216", "2026-W51-3", "2026-350", "2026-12-16t09:30", "2026-12-31T24:00",
          "2016-12-31T23:59:60", "2016-12-31T23:59:60Z", "2026-03-08T02:30", "2026-11-01T01:30", "2026-04-05T02:15",
          "2026-10-04T02:15", "2026-03-29T02:30", "2026-10-25T02:30", "2026-12-16T10:00:00.123456+05:45",
          "0001-01-01T00:00Z", "9999-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999999",
          "0001-01-01T00:00:00-14:00", "9999-12-31T23:59:59+12:00", "0001-01-01T10:00:00+10:00"}) {
        SCOPED_TRACE(text);
        const Timestamp read = Timestamp::parseIso(QString::fromLatin1(text));
        const Timestamp again = Timestamp::parseIso(read.toIsoText());
        EXPECT_EQ(again.microsSinceEpoch(), read.microsSinceEpoch()) << read.toIsoText().toStdString();
        EXPECT_EQ(again.isUtc(), read.isUtc());
    }
}

// Every ten minutes of a year in the zone the suite runs in: the written text
// is the system's local time, and reading it gives the same instant (or, in
// the hour repeated when clocks go back, the other instant of that same text).
TEST(Timestamp, AYearOfLocalTimesAgreesWithTheSystemAndReadsBack)
{
    // The year starts at UTC midnight; the step of 10 minutes plus 7 ms spreads the millisecond
    // field across the run.
    const qint64 start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    for (qint64 ms = start; ms < start + 366LL * 86'400'000; ms += 10 * 60'000 + 7) {
        const Timestamp t = Timestamp::local(ms * 1000);
        const QString text = t.toIsoText();
        ASSERT_EQ(text, QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))
            << ms;
        const Timestamp back = Timestamp::parseIso(text);
        if (back.microsSinceEpoch() != t.microsSinceEpoch()) {
            // In a repeated hour the parser may pick the other instant, so only the written text
            // must match.
            ASSERT_EQ(back.toIsoText(), text) << ms;
        }
    }
}
