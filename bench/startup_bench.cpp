// Time from process start to the first painted frame: folvane (loading
// data/app.so, showing the account gate) against a minimal Qt Widgets
// program showing an empty window, in the same run and environment.
#include "bench_support.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace {

// Starts program and returns the milliseconds until its standard output contains "first frame".
// Data and runtime folders point into dir, so the three programs of one round share one fresh
// folder.
double timeToFirstFrame(const QString& program, const kelvora::test::TempFolder& dir, const QStringList& arguments = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform is forced only when neither an X nor a Wayland display is set.
    if (!env.contains("DISPLAY") && !env.contains("WAYLAND_DISPLAY")) env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LOCALAPPDATA", dir.file("data"));
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("KELVORA_REPORT_FIRST_FRAME", "exit");
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    QByteArray output;
    // Output is accumulated because the marker may arrive split across reads. The loop ends when
    // 30 s pass with no output or the process stops sending output.
    while (process.waitForReadyRead(30000)) {
        output += process.readAllStandardOutput();
        if (output.contains("first frame")) break;
    }
    // Taken before waitForFinished so the child's shutdown is not counted.
    const double ms = clock.nsecsElapsed() / 1e6;
    process.waitForFinished();
    // A run that never printed the marker throws instead of yielding a time.
    if (!output.contains("first frame")) throw std::runtime_error("no first frame from " + program.toStdString());
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString build = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    // The program under test sits one folder above the bench's own directory, while the reference
    // sits beside it.
    const QString host = build + QStringLiteral("/folvane");
    const QString reference = QCoreApplication::applicationDirPath() + QStringLiteral("/empty_window");
    std::vector<double> ours, theirs, withText;
    // Eight rounds with the first skipped leave seven samples, matching the "median of 7" label.
    // Each round runs the reference, then folvane, then the reference with --text.
    for (int round = 0; round < 8; ++round) {
        kelvora::test::TempFolder dir;
        const double a = timeToFirstFrame(reference, dir);
        const double b = timeToFirstFrame(host, dir);
        const double c = timeToFirstFrame(reference, dir, {QStringLiteral("--text")});
        if (round == 0) continue;   // warm-up: libraries and fonts in the page cache
        theirs.push_back(a);
        withText.push_back(c);
        ours.push_back(b);
    }
    const double o = kelvora::bench::median(ours), r = kelvora::bench::median(theirs);
    std::printf("start-up to first frame (median of 7, %s)\n",
                qEnvironmentVariableIsSet("DISPLAY") ? "X display" : "offscreen");
    std::printf("  empty Qt Widgets window         %8.1f ms\n", r);
    const double t = kelvora::bench::median(withText);
    std::printf("  the same with one line of text  %8.1f ms\n", t);
    // folvane's median is divided by each reference's median: 300 ms against 200 ms gives 1.50,
    // the goal.
    std::printf("  folvane                         %8.1f ms   ratio %.2f (goal <= 1.50), %.2f against the text window\n",
                o, o / r, o / t);
    return 0;
}
