#include "core/timestamp.h"

#include "core/errors.h"

#include <QHash>
#include <QRegularExpression>

#include <limits>

namespace kelvora {
namespace {

constexpr qint64 microsPerSecond = 1'000'000;
constexpr qint64 secondsPerDay = 86'400;

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil calendar algorithms).
qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    qint64 year;
    int month;
    int day;
};

Civil civilFromDays(qint64 z)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

// The system's offset from UTC at an instant, exact to the second. Asking Qt
// for every stored date made reading a large ledger slow, so offsets are kept
// per hour of UTC time, but only for hours whose start and end have the same
// offset: in zones whose changes fall on a half hour (St. John's, Lord Howe)
// an hour can hold a change, and its seconds are then asked one by one. Per
// thread, so no locks.
int offsetAtUtcSecond(qint64 utcSecond)
{
    constexpr int mixedHour = std::numeric_limits<int>::min();
    thread_local QHash<qint64, int> cache;
    const qint64 hour = floorDiv(utcSecond, 3600);
    auto it = cache.constFind(hour);
    if (it == cache.constEnd()) {
        const int atStart = QDateTime::fromSecsSinceEpoch(hour * 3600, Qt::LocalTime).offsetFromUtc();
        const int atEnd = QDateTime::fromSecsSinceEpoch(hour * 3600 + 3599, Qt::LocalTime).offsetFromUtc();
        it = cache.insert(hour, atStart == atEnd ? atStart : mixedHour);
    }
    if (*it != mixedHour) return *it;
    return QDateTime::fromSecsSinceEpoch(utcSecond, Qt::LocalTime).offsetFromUtc();
}

// The UTC second of a local wall-clock time (given as seconds since the epoch
// as if it were UTC). A time that exists maps to the instant whose local time
// it is, so writing the instant gives the same text back; a time skipped by a
// change maps to the instant one offset earlier describes (it is then written
// as the time after the change, which reads back as the same instant).
qint64 utcOfLocalSecond(qint64 localSecond)
{
    const int first = offsetAtUtcSecond(localSecond - offsetAtUtcSecond(localSecond));
    if (offsetAtUtcSecond(localSecond - first) == first) return localSecond - first;
    const int second = offsetAtUtcSecond(localSecond - first);
    if (offsetAtUtcSecond(localSecond - second) == second) return localSecond - second;
    return localSecond - std::min(first, second);
}

[[noreturn]] void notADate(const QString& text)
{
    throw FormatError(QStringLiteral("不是有效的日期：%1").arg(text));
}

// Years are the four-digit years 0001 to 9999: what the app writes can then
// always be read back, and no date arithmetic can overflow.
struct Fields {
    qint64 dayNumber = 0;   // days since 1970-01-01
    int hour = 0, minute = 0, second = 0, micros = 0;
    bool zone = false;
    int offsetSeconds = 0;
};

int digits(const QChar* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

bool calendarDate(int y, int m, int d, qint64& dayNumber)
{
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return false;
    dayNumber = daysFromCivil(y, m, d);
    return true;
}

bool ordinalDate(int y, int ordinal, qint64& dayNumber)
{
    if (y < 1 || y > 9999 || ordinal < 1 || ordinal > (leapYear(y) ? 366 : 365)) return false;
    dayNumber = daysFromCivil(y, 1, 1) + ordinal - 1;
    return true;
}

// ISO weeks start on Monday; week 1 is the week holding 4 January.
bool weekDate(int y, int week, int weekday, qint64& dayNumber)
{
    if (y < 1 || y > 9999 || week < 1 || weekday < 1 || weekday > 7) return false;
    const qint64 jan4 = daysFromCivil(y, 1, 4);
    const qint64 mondayBased = (jan4 + 3) - floorDiv(jan4 + 3, 7) * 7;   // 1970-01-01 was a Thursday
    const qint64 firstMonday = jan4 - mondayBased;
    const qint64 weeks = (daysFromCivil(y, 12, 28) - firstMonday) / 7 + 1;
    if (week > weeks) return false;
    dayNumber = firstMonday + (week - 1) * 7 + (weekday - 1);
    return true;
}

// The form the app writes: 2025-03-08T21:04:05.123 with optional three more
// digits and an optional Z.
bool readWrittenForm(const QString& text, Fields& f)
{
    const qsizetype n = text.size();
    if (n != 23 && n != 24 && n != 26 && n != 27) return false;
    const QChar* p = text.constData();
    if (p[4] != u'-' || p[7] != u'-' || p[10] != u'T' || p[13] != u':' || p[16] != u':' || p[19] != u'.') return false;
    const bool zone = p[n - 1] == u'Z';
    const qsizetype fraction = (zone ? n - 1 : n) - 20;
    if (fraction != 3 && fraction != 6) return false;
    const int year = digits(p, 4);
    const int month = digits(p + 5, 2);
    const int day = digits(p + 8, 2);
    f.hour = digits(p + 11, 2);
    f.minute = digits(p + 14, 2);
    f.second = digits(p + 17, 2);
    const int frac = digits(p + 20, static_cast<int>(fraction));
    if (f.hour < 0 || f.minute < 0 || f.second < 0 || frac < 0) return false;
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return false;   // the other reader takes 24:00 and :60
    if (!calendarDate(year, month, day, f.dayNumber)) return false;
    f.micros = fraction == 3 ? frac * 1000 : frac;
    f.zone = zone;
    return true;
}

// Every other ISO-8601 form: calendar, ordinal (2025-067) or week dates
// (2025-W10-6), basic or extended, T, t or a space before the time, optional
// seconds and fraction, 24:00 for the end of a day, a leap second, Z or an
// offset.
void readAnyForm(const QString& text, Fields& f)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(?<year>\d{4})(?:-?(?<month>\d\d)-?(?<day>\d\d)|-?W(?<week>\d\d)-?(?<weekday>\d)|-?(?<ordinal>\d{3})))"
        R"((?:[Tt ](?<hour>\d\d)(?::?(?<minute>\d\d)(?::?(?<second>\d\d)(?:[.,](?<fraction>\d+))?)?)?)"
        R"((?<zone> ?[zZ]| ?(?<sign>[-+])(?<zh>\d\d)(?::?(?<zm>\d\d))?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) notADate(text);
    const auto number = [&m](const char* name) {
        const QString part = m.captured(QLatin1String(name));
        return part.isEmpty() ? 0 : part.toInt();
    };
    const int year = number("year");
    bool validDate = false;
    if (m.hasCaptured(QLatin1String("week"))) {
        validDate = weekDate(year, number("week"), number("weekday"), f.dayNumber);
    } else if (m.hasCaptured(QLatin1String("ordinal"))) {
        validDate = ordinalDate(year, number("ordinal"), f.dayNumber);
    } else {
        validDate = calendarDate(year, number("month"), number("day"), f.dayNumber);
    }
    if (!validDate) notADate(text);
    f.hour = number("hour");
    f.minute = number("minute");
    f.second = number("second");
    f.micros = (m.captured(QLatin1String("fraction")) + QStringLiteral("000000")).left(6).toInt();
    // 24:00 is the end of the day, only as 24:00:00 with no fraction.
    const bool endOfDay = f.hour == 24 && f.minute == 0 && f.second == 0 && f.micros == 0;
    if ((f.hour > 23 && !endOfDay) || f.minute > 59 || f.second > 60) notADate(text);
    f.zone = m.hasCaptured(QLatin1String("zone"));
    if (m.hasCaptured(QLatin1String("sign"))) {
        const int hours = number("zh");
        const int minutes = number("zm");
        if (hours > 23 || minutes > 59) notADate(text);
        f.offsetSeconds = (hours * 60 + minutes) * 60 * (m.captured(QLatin1String("sign")) == QLatin1String("-") ? -1 : 1);
    }
}

} // namespace

qint64 Timestamp::millisSinceEpoch() const { return floorDiv(m_micros, 1000); }

QDateTime Timestamp::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(), m_utc ? Qt::UTC : Qt::LocalTime);
}

Timestamp::Wall Timestamp::wall() const
{
    const qint64 second = floorDiv(m_micros, microsPerSecond);
    const qint64 offset = m_utc ? 0 : offsetAtUtcSecond(second);
    const qint64 local = second + offset;
    const qint64 days = floorDiv(local, secondsPerDay);
    const qint64 ofDay = local - days * secondsPerDay;
    const Civil c = civilFromDays(days);
    return Wall{c.year, c.month, c.day, static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
                static_cast<int>(ofDay % 60), static_cast<int>(m_micros - second * microsPerSecond)};
}

QString Timestamp::toIsoText() const
{
    const Wall w = wall();
    char buffer[40];
    const int micros = w.micros % 1000;
    int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d", static_cast<long long>(w.year),
                          w.month, w.day, w.hour, w.minute, w.second, w.micros / 1000);
    if (micros != 0) n += std::snprintf(buffer + n, sizeof buffer - n, "%03d", micros);
    if (m_utc) buffer[n++] = 'Z';
    return QString::fromLatin1(buffer, n);
}

Timestamp Timestamp::parseIso(const QString& text)
{
    Fields f;
    if (!readWrittenForm(text, f)) readAnyForm(text, f);
    // 24:00 and a leap second (:60) count on into the next day or minute, so
    // the instant is written back as the time that follows and reads the same.
    const qint64 wallSecond = f.dayNumber * secondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
    const Timestamp read = f.zone ? utc((wallSecond - f.offsetSeconds) * microsPerSecond + f.micros)
                                  : local(utcOfLocalSecond(wallSecond) * microsPerSecond + f.micros);
    // The year that counts is the one this instant is written with (UTC for
    // a text with a zone): an offset, 24:00 or a leap second can carry a
    // date at either end into year 0 or 10000, which could not be read back.
    const qint64 year = read.wall().year;
    if (year < 1 || year > 9999) notADate(text);
    return read;
}

} // namespace kelvora
