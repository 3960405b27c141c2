// The upload preview of a 500-page PDF and a 100 MB UTF-8 text file against
// pdfinfo (page count) plus wc -m (characters) on the same files, with the
// longest stall of the event loop while the preview runs; then a 150 MB text
// file, the largest a book may be, for its stall alone. The preview also
// computes each file's SHA-256 (the duplicate check), which the reference
// commands do not.
#include "bench_support.h"
#include "imports/import_controller.h"
#include "imports/upload_preview.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace kelvora;

namespace {

// Chinese prose with some ASCII, line after line, up to `bytes`.
void writeText(const QString& path, qint64 bytes)
{
    const QByteArray line =
        QStringLiteral("太阳之为病，脉浮，头项强痛而恶寒。Chapter 1: the pulse is floating. 脾主运化，胃主受纳。\n").toUtf8();
    QByteArray block;
    while (block.size() < (1 << 20)) block += line;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the text file");
    qint64 written = 0;
    while (written + block.size() <= bytes) written += file.write(block);
    file.close();
}

struct Run {
    double ms = 0;
    double stallMs = 0;
    QList<UploadPreview> previews;
};

Run preview(const QString& path, const ImportController& controller)
{
    Run run;
    bench::StallWatch watch;
    QElapsedTimer clock;
    clock.start();
    run.previews = test::await(inspectUploads({path}, controller));
    run.ms = clock.nsecsElapsed() / 1e6;
    run.stallMs = watch.longestStallMs();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("LC_ALL", "C.UTF-8", 1);   // wc -m counts characters of UTF-8
    QCoreApplication app(argc, argv);
    test::TempFolder dir;
    const QString pdf = dir.file("five-hundred.pdf");
    const QString text = dir.file("hundred.txt");
    const QString largest = dir.file("largest.txt");
    test::writeNumberedPdf(pdf, 500, test::PdfFont::UnembeddedSong);
    writeText(text, 100LL * 1024 * 1024);
    writeText(largest, ImportController::largestFile);

    auto store = test::await(AppStore::load(dir.file(QStringLiteral("profile"))));
    auto controller = ImportController::create(*store);

    // Warm the page cache for both sides.
    preview(pdf, *controller);
    preview(text, *controller);
    bench::timeCommand(QStringLiteral("pdfinfo"), {pdf});
    bench::timeCommand(QStringLiteral("wc"), {QStringLiteral("-m"), text});

    std::vector<double> pdfMs, textMs, infoMs, wcMs;
    double stall = 0;
    Run pdfRun, textRun;
    for (int i = 0; i < 5; ++i) {
        pdfRun = preview(pdf, *controller);
        textRun = preview(text, *controller);
        pdfMs.push_back(pdfRun.ms);
        textMs.push_back(textRun.ms);
        stall = std::max({stall, pdfRun.stallMs, textRun.stallMs});
        infoMs.push_back(bench::timeCommand(QStringLiteral("pdfinfo"), {pdf}));
        wcMs.push_back(bench::timeCommand(QStringLiteral("wc"), {QStringLiteral("-m"), text}));
    }
    const Run largestRun = preview(largest, *controller);
    stall = std::max(stall, largestRun.stallMs);

    const double ours = bench::median(pdfMs) + bench::median(textMs);
    const double reference = bench::median(infoMs) + bench::median(wcMs);
    std::printf("preview_bench (median of 5, warm page cache)\n");
    std::printf("  500-page PDF:      inspectUploads %8.1f ms (pages %lld)   pdfinfo %8.1f ms\n", bench::median(pdfMs),
                static_cast<long long>(pdfRun.previews.value(0).pages.value_or(-1)), bench::median(infoMs));
    std::printf("  100 MB UTF-8 text: inspectUploads %8.1f ms (chars %lld)   wc -m   %8.1f ms\n", bench::median(textMs),
                static_cast<long long>(textRun.previews.value(0).characters.value_or(-1)), bench::median(wcMs));
    std::printf("  together:          %8.1f ms against %8.1f ms: %.2fx (goal <= 2x)\n", ours, reference, ours / reference);
    std::printf("  150 MB text:       inspectUploads %8.1f ms (chars %lld)\n", largestRun.ms,
                static_cast<long long>(largestRun.previews.value(0).characters.value_or(-1)));
    std::printf("  longest UI stall while previewing: %.1f ms (goal <= 20 ms)\n", stall);
    return 0;
}
