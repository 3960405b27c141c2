// Recognising a scanned book as the app does it: 20 real pages of the
// Chinese lshort drawn in grey at 300 dpi, turned slightly and given noise,
// wrapped into an image-only PDF, then recognised by the app's background
// recognition (PageTextLibrary on its own thread, the engine loaded from
// data/recognition.so). Against the tesseract command on the same page
// images in the same run, with the engine's settings (chi_sim+eng, LSTM,
// automatic page segmentation) and one thread. Prints the time ratio, the
// CJK character error rate against the text layer, the UI thread's longest
// stall while recognition runs and the peak memory it adds. Never fails.
#include "bench_support.h"

#include "booktext/pdf_page_texts.h"
#include "booktext/recogniser_library.h"
#include "booktext/scanned_book.h"
#include "core/digests.h"
#include "quotes/page_text_library.h"
#include "storage/page_text_store.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace kelvora;

namespace {

// 20 pages of prose, lists and code (the blank pages between chapters left out).
const QList<int> benchPages{13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 34};

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
qint64 statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sets the process's peak resident size back to its current size.
bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The time the engine spends on each page, as the app's recognising thread
// calls it (drawing the page from the PDF included).
struct EngineClock {
    std::atomic<qint64> pageNanos = 0;
    std::atomic<qint64> loadNanos = 0;
    std::atomic<int> pages = 0;
};

class TimedRecogniser final : public PageTextRecogniser {
public:
    TimedRecogniser(std::unique_ptr<PageTextRecogniser> engine, std::shared_ptr<EngineClock> clock)
        : m_engine(std::move(engine)), m_clock(std::move(clock)) {}

    PageRecognitionOutcome recognisePdfPage(const QString& path, int page) noexcept override
    {
        QElapsedTimer timer;
        timer.start();
        PageRecognitionOutcome outcome = m_engine->recognisePdfPage(path, page);
        m_clock->pageNanos += timer.nsecsElapsed();
        ++m_clock->pages;
        return outcome;
    }

private:
    std::unique_ptr<PageTextRecogniser> m_engine;
    std::shared_ptr<EngineClock> m_clock;
};

struct Errors {
    double weighted = 0;   // sum of rate × ideographs
    qsizetype ideographs = 0;
    void add(const QString& recognised, const QString& original)
    {
        const qsizetype count = qsizetype(test::ideographsOf(original).size());
        weighted += test::characterErrorRate(recognised, original) * double(count);
        ideographs += count;
    }
    double rate() const { return ideographs == 0 ? 0 : weighted / double(ideographs); }
};

// The tesseract command on one page image, one thread, at the priority the
// app's recognising thread runs at; returns milliseconds and its text.
double runTesseract(const QString& image, QString& text)
{
    QProcess tesseract;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    tesseract.start(QStringLiteral("nice"), {QStringLiteral("-n"), QStringLiteral("19"), QStringLiteral("tesseract"), image,
                                             QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("chi_sim+eng"),
                                             QStringLiteral("--oem"), QStringLiteral("1"), QStringLiteral("--psm"),
                                             QStringLiteral("3")});
    if (!tesseract.waitForFinished(-1) || tesseract.exitCode() != 0) {
        throw std::runtime_error("tesseract failed: " + tesseract.readAllStandardError().toStdString());
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    text = QString::fromUtf8(tesseract.readAllStandardOutput());
    return ms;
}

int run()
{
    test::TempFolder disk;
    test::TempFolder profile;
    QElapsedTimer making;
    making.start();
    const test::ScannedPages scan = test::makeScannedPages(disk.path(), benchPages);
    std::printf("scan of %d pages made in %.1f s\n", int(scan.pages.size()), making.nsecsElapsed() / 1e9);
    const QStringList originals = readPdfPageTexts(scan.original);

    Book book;
    book.id = QStringLiteral("lshort-scan");
    book.path = scan.scan;
    book.fingerprint = sha256HexOfFile(scan.scan);

    // The app's recognition, from the library it loads once a scan needs it.
    const qint64 rssBefore = statusKb("VmRSS");
    const bool peakReset = resetPeakMemory();
    const qint64 peakBefore = statusKb("VmHWM");
    auto clock = std::make_shared<EngineClock>();
    PageRecogniserFactory engine = [clock] {
        QElapsedTimer timer;
        timer.start();
        LoadedRecogniser loaded = loadPageRecogniser({}, QStringLiteral(KELVORA_RECOGNITION_LIBRARY_DIR));
        clock->loadNanos += timer.nsecsElapsed();
        if (loaded.recogniser) loaded.recogniser = std::make_unique<TimedRecogniser>(std::move(loaded.recogniser), clock);
        return loaded;
    };
    PageTextStore store(profile.path());
    auto library = std::make_shared<PageTextLibrary>(store, std::move(engine));
    double wallMs = 0;
    double stallMs = 0;
    {
        const bench::StallWatch ticks;
        QElapsedTimer started;
        started.start();
        library->buildInBackground({book});
        wallMs = bench::timeTask(library->built(), started);
        stallMs = ticks.longestStallMs();
    }
    const qint64 peakAfter = statusKb("VmHWM");
    const std::optional<StoredPageTexts> stored = store.files()->read(book.fingerprint);
    if (!stored || clock->pages != int(scan.pages.size())) {
        std::printf("recognition did not run over every page (%d recognised)\n", int(clock->pages));
        return 1;
    }
    Errors appErrors;
    for (int i = 0; i < scan.pages.size(); ++i) appErrors.add(stored->pages.value(i), originals.value(scan.pages[i] - 1));
    const double appMs = clock->pageNanos / 1e6;

    const int pages = int(scan.pages.size());
    std::printf("\nocr_bench: %d scanned pages of lshort-zh-cn (300 dpi grey, turned 0.6°, noise), %lld ideographs\n", pages,
                static_cast<long long>(appErrors.ideographs));
    std::printf("  app recognition (one thread)    %8.0f ms  (%.0f ms a page; engine loaded in %.0f ms; %.0f ms from queueing to done)\n",
                appMs, appMs / pages, clock->loadNanos / 1e6, wallMs);
    std::fflush(stdout);

    // The command on the same images.
    double commandMs = 0;
    Errors commandErrors;
    try {
        for (int i = 0; i < scan.images.size(); ++i) {
            QString text;
            commandMs += runTesseract(scan.images[i], text);
            commandErrors.add(text, originals.value(scan.pages[i] - 1));
        }
    } catch (const std::exception& e) {
        std::printf("  tesseract command could not run: %s\n", e.what());
        commandMs = 0;
    }
    std::printf("  tesseract command (one thread)  %8.0f ms  (%.0f ms a page, process start and model load included)\n",
                commandMs, commandMs / pages);
    if (commandMs > 0) std::printf("  time ratio app / command        %8.2f      goal <= 1.10\n", appMs / commandMs);
    std::printf("  CJK character error rate        %8.2f %%    goal <= 5 %%   (tesseract command: %.2f %%)\n",
                appErrors.rate() * 100, commandErrors.rate() * 100);
    std::printf("  longest UI thread stall         %8.1f ms   goal <= 16 ms (5 ms timer on the main thread)\n", stallMs);
    std::printf("  peak memory added               %8.1f MB   goal <= 400 MB (VmHWM %lld kB after, VmRSS %lld kB before%s)\n",
                double(peakAfter - (peakReset ? rssBefore : peakBefore)) / 1024.0, static_cast<long long>(peakAfter),
                static_cast<long long>(rssBefore), peakReset ? "" : ", peak not reset: against the earlier peak");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception& e) {
        std::printf("ocr_bench could not run: %s\n", e.what());
        return 1;
    }
}
