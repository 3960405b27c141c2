#include "core/timestamp.h"

#include "core/errors.h"

#include <QHash>
#include <QRegularExpression>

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

// The system's offset from UTC is asked once per hour of time and kept:
// asking Qt for every stored date made reading a large ledger slow.
// Offsets change on hour boundaries in practice. Per thread, so no locks.
int offsetAtUtcSecond(qint64 utcSecond)
{
    thread_local QHash<qint64, int> cache;
    const qint64 hour = floorDiv(utcSecond, 3600);
    const auto it = cache.constFind(hour);
    if (it != cache.constEnd()) return *it;
    const int offset = QDateTime::fromSecsSinceEpoch(hour * 3600, Qt::LocalTime).offsetFromUtc();
    cache.insert(hour, offset);
    return offset;
}

// The offset of a wall-clock local time (seconds since the epoch as if it were UTC).
int offsetAtLocalSecond(qint64 localSecond)
{
    thread_local QHash<qint64, int> cache;
    const qint64 hour = floorDiv(localSecond, 3600);
    const auto it = cache.constFind(hour);
    if (it != cache.constEnd()) return *it;
    const Civil c = civilFromDays(floorDiv(hour * 3600, secondsPerDay));
    const int hourOfDay = static_cast<int>(hour - floorDiv(hour * 3600, secondsPerDay) * 24);
    const QDateTime wall(QDate(static_cast<int>(c.year), c.month, c.day), QTime(hourOfDay, 0), Qt::LocalTime);
    const int offset = wall.offsetFromUtc();
    cache.insert(hour, offset);
    return offset;
}

[[noreturn]] void notADate(const QString& text)
{
    throw FormatError(QStringLiteral("不是有效的日期：%1").arg(text));
}

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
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
    f.year = digits(p, 4);
    f.month = digits(p + 5, 2);
    f.day = digits(p + 8, 2);
    f.hour = digits(p + 11, 2);
    f.minute = digits(p + 14, 2);
    f.second = digits(p + 17, 2);
    const int frac = digits(p + 20, static_cast<int>(fraction));
    if (f.year < 0 || f.month < 0 || f.day < 0 || f.hour < 0 || f.minute < 0 || f.second < 0 || frac < 0) return false;
    f.micros = fraction == 3 ? frac * 1000 : frac;
    f.zone = zone;
    return true;
}

// Every other ISO-8601 form: basic or extended, space for T, optional
// seconds and fraction, Z or an offset.
void readAnyForm(const QString& text, Fields& f)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) notADate(text);
    f.year = m.captured(1).toInt();
    f.month = m.captured(2).toInt();
    f.day = m.captured(3).toInt();
    f.hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    f.minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    f.second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    f.micros = (m.captured(7) + QStringLiteral("000000")).left(6).toInt();
    f.zone = !m.captured(8).isEmpty();
    if (!m.captured(9).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
        if (hours > 23 || minutes > 59) notADate(text);
        f.offsetSeconds = (hours * 60 + minutes) * 60 * (m.captured(9) == QLatin1String("-") ? -1 : 1);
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
    if (!QDate::isValid(f.year, f.month, f.day) || f.hour > 23 || f.minute > 59 || f.second > 59) notADate(text);

    const qint64 wallSecond = daysFromCivil(f.year, f.month, f.day) * secondsPerDay + f.hour * 3600 + f.minute * 60
        + f.second;
    if (f.zone) return utc((wallSecond - f.offsetSeconds) * microsPerSecond + f.micros);
    return local((wallSecond - offsetAtLocalSecond(wallSecond)) * microsPerSecond + f.micros);
}

} // namespace kelvora
