/*
 * Supplies the measurements the benchmarks print: the wall time of an external command run to
 * completion, the middle value of repeated samples, and the longest gap between ticks of a 1 ms
 * timer as a measure of event-loop stalls.
 */
#include "bench_support.h"

#include <QProcess>

#include <stdexcept>

namespace kelvora::bench {

double timeCommand(const QString& program, const QStringList& arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        throw std::runtime_error("reference command failed: " + program.toStdString());
    }
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Sorting first lets the middle index act as the median; an even count gives the upper middle
    // value, e.g. {1,2,3,4} gives 3, and an empty list gives 0.
    return values.empty() ? 0.0 : values[values.size() / 2];
}

StallWatch::StallWatch()
{
    m_clock.start();
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        // The first tick only records a start, so the gap since construction is never counted.
        if (m_last != 0) m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    });
    m_timer.start();
}

} // namespace kelvora::bench
