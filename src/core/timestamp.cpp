#include "core/timestamp.h"

#include "core/errors.h"

#include <QRegularExpression>

namespace kelvora {
namespace {

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

[[noreturn]] void notADate(const QString& text)
{
    throw FormatError(QStringLiteral("不是有效的日期：%1").arg(text));
}

} // namespace

qint64 Timestamp::millisSinceEpoch() const { return floorDiv(m_micros, 1000); }

QDateTime Timestamp::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(), m_utc ? Qt::UTC : Qt::LocalTime);
}

QString Timestamp::toIsoText() const
{
    const QDateTime dt = toDateTime();
    QString text = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const qint64 micros = m_micros - millisSinceEpoch() * 1000;
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    if (m_utc) text += QLatin1Char('Z');
    return text;
}

Timestamp Timestamp::parseIso(const QString& text)
{
    // Year, month, day; optional time with optional seconds and fraction;
    // optional zone: Z or an offset of hours with optional minutes.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) notADate(text);

    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const int micros = fraction.toInt();

    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59) notADate(text);
    const QTime time(hour, minute, second, micros / 1000);

    const bool hasZone = !m.captured(8).isEmpty();
    qint64 millis = 0;
    if (hasZone) {
        millis = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
        if (!m.captured(9).isEmpty()) {
            const int offsetHours = m.captured(10).toInt();
            const int offsetMinutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
            if (offsetHours > 23 || offsetMinutes > 59) notADate(text);
            const qint64 offset = (offsetHours * 60LL + offsetMinutes) * 60'000LL;
            millis += (m.captured(9) == QLatin1String("-")) ? offset : -offset;
        }
    } else {
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid()) notADate(text);
        millis = local.toMSecsSinceEpoch();
    }
    const qint64 total = millis * 1000 + micros % 1000;
    return hasZone ? utc(total) : local(total);
}

} // namespace kelvora
