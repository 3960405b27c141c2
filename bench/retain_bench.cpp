// Keeping a 150 MB book: BookFiles::retain (digest, copy, digest of the copy,
// fsync) against the same work done by coreutils, and how long the event loop
// stalls while it runs.
#include "bench_support.h"
#include "storage/book_files.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace kelvora;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::TempFolder dir;
    const QString source = dir.file("book.pdf");
    test::writeNoise(source, 150LL * 1000 * 1000, 1);
    const int rounds = 3;

    std::vector<double> ours, reference, durableReference, stalls;
    for (int round = 0; round < rounds + 1; ++round) {
        const QString books = dir.file(QStringLiteral("books-%1").arg(round));
        bench::StallWatch watch;
        QElapsedTimer started;
        started.start();
        const double ms = bench::timeTask(BookFiles(books).retain(source, {}), started);

        const QString copy = dir.file(QStringLiteral("copy-%1").arg(round));
        const double sums = bench::timeCommand("sha256sum", {source}) + bench::timeCommand("sha256sum", {source});
        const double cp = bench::timeCommand("cp", {source, copy});
        const double sync = bench::timeCommand("sync", {"-d", copy});
        QDir(books).removeRecursively();
        QFile::remove(copy);
        if (round == 0) continue;   // warm-up: the file is in the page cache for every later round
        ours.push_back(ms);
        reference.push_back(sums + cp);
        durableReference.push_back(sums + cp + sync);
        stalls.push_back(watch.longestStallMs());
    }

    const double o = bench::median(ours), r = bench::median(reference), d = bench::median(durableReference);
    std::printf("retain of 150 MB (median of %d, warm cache)\n", rounds);
    std::printf("  retain                          %8.1f ms\n", o);
    std::printf("  sha256sum x2 + cp               %8.1f ms   ratio %.2f (goal <= 1.30)\n", r, o / r);
    std::printf("  sha256sum x2 + cp + sync copy   %8.1f ms   ratio %.2f\n", d, o / d);
    std::printf("  longest event loop stall        %8.1f ms   (goal < 20)\n", *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
