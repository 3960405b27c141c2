// The PDF viewer on a 500-page Chinese PDF: opening it to its first painted
// page against pdftoppm rendering that page at the same resolution, then a
// scroll through every page with the longest stall of the event loop and
// the growth of the resident memory (the page cache is bounded).
#include "bench_support.h"
#include "reading/pdf_view.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>

#include <cstdio>

using namespace kelvora;

namespace {

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// Milliseconds from open() to the first paint with every visible page at
// full resolution.
double openToFirstPaint(const QString& path)
{
    PdfView view;
    view.resize(1000, 800);
    view.show();
    QEventLoop loop;
    QObject::connect(&view, &PdfView::viewPainted, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    view.open(path, 1);
    loop.exec();
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    test::TempFolder dir;
    const QString path = dir.file("five-hundred.pdf");
    test::writeNumberedPdf(path, 500, test::PdfFont::EmbeddedHei);

    // The resolution the view renders at: zoom × 96 dpi × device pixel ratio.
    double dpi = 0;
    {
        PdfView probe;
        probe.resize(1000, 800);
        probe.open(path, 1);
        QEventLoop loop;
        QObject::connect(&probe, &PdfView::ready, &loop, &QEventLoop::quit);
        loop.exec();
        dpi = probe.zoom() * 96 * probe.devicePixelRatioF();
    }

    std::vector<double> ours, reference;
    for (int round = 0; round < 6; ++round) {
        const double mine = openToFirstPaint(path);
        const double theirs = bench::timeCommand(
            QStringLiteral("pdftoppm"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                         QStringLiteral("-r"), QString::number(dpi, 'f', 2), QStringLiteral("-png"), path,
                                         dir.file(QStringLiteral("page"))});
        if (round == 0) continue;   // warm caches for both
        ours.push_back(mine);
        reference.push_back(theirs);
    }
    const double openMs = bench::median(ours);
    const double pdftoppmMs = bench::median(reference);
    std::printf("500-page PDF, embedded Chinese font, view 1000 x 800 at %.1f dpi (median of 5)\n", dpi);
    std::printf("  open to first painted page      %8.1f ms\n", openMs);
    std::printf("  pdftoppm of page 1              %8.1f ms\n", pdftoppmMs);
    std::printf("  ratio                           %8.2f x (goal <= 1.5)\n", openMs / pdftoppmMs);

    // Scrolling: 240 px per turn of the event loop, painting each step, with
    // the renders finishing on their worker meanwhile.
    PdfView view;
    view.resize(1000, 800);
    view.show();
    {
        QEventLoop loop;
        QObject::connect(&view, &PdfView::viewPainted, &loop, &QEventLoop::quit);
        view.open(path, 1);
        loop.exec();
    }
    const double before = residentMb();
    double peak = before;
    QElapsedTimer clock;
    clock.start();
    {
        bench::StallWatch watch;
        QEventLoop loop;
        QTimer step;
        QObject::connect(&step, &QTimer::timeout, &view, [&] {
            QScrollBar* bar = view.verticalScrollBar();
            if (bar->value() >= bar->maximum()) {
                loop.quit();
                return;
            }
            bar->setValue(bar->value() + 240);
            view.viewport()->repaint();
            peak = std::max(peak, residentMb());
        });
        step.start(2);
        loop.exec();
        std::printf("scroll through all 500 pages, 240 px a step, every 2 ms\n");
        std::printf("  time                            %8.1f s\n", clock.elapsed() / 1000.0);
        std::printf("  longest event loop stall        %8.1f ms (goal < 20)\n", watch.longestStallMs());
    }
    std::printf("  peak resident growth            %8.1f MB (goal <= 150; cache bound %lld MB)\n", peak - before,
                static_cast<long long>(PdfView::defaultCacheBytes >> 20));
    std::printf("  cache at the end                %8.1f MB\n", view.cachedBytes() / 1048576.0);
    return 0;
}
