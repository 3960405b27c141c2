// Saving and loading a large library (1,000 books, 50 turns of 6 blocks)
// against writing the same bytes to a file with fsync.
#include "bench_support.h"
#include "core/files.h"
#include "storage/app_store.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace kelvora;

namespace {

void fillLibrary(AppStore& store)
{
    const QString passage = QString(240, QChar(0x4E00 + 7));
    for (int i = 0; i < 1000; ++i) {
        store.books.append(Book{QStringLiteral("file_%1_20260101").arg(i, 32, 16, QLatin1Char('0')),
                                QStringLiteral("第%1本书：一个不算太短的书名").arg(i),
                                QStringLiteral("/home/reader/.local/share/Folvane/books/%1/书%2.pdf")
                                    .arg(QString(64, QLatin1Char('a')))
                                    .arg(i),
                                Book::importedColor, QString(64, QLatin1Char('b')), QStringLiteral("idx")});
    }
    for (int t = 0; t < 50; ++t) {
        Turn turn{.question = QStringLiteral("关于仁的问题 %1").arg(t), .books = store.books.mid(0, 3), .blocks = {},
                  .note = QStringLiteral("说明")};
        for (int b = 0; b < 6; ++b) {
            const Source source{QStringLiteral("S%1").arg(b + 1), passage, store.books[b], {b + 1, b + 2}};
            turn.blocks.append(AnswerBlock{QString(100, QChar(0x4E8C)), passage, source, b % 2 == 0});
        }
        turn.costOperation = QStringLiteral("qa-%1").arg(1765000000000000LL + t);
        store.history.append(turn);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::TempFolder dir;
    files::ensureDirectory(dir.file("p"));
    std::vector<double> saves, loads, reference;
    QByteArray bytes;
    // A 1 MB fsync'd write varies by half from one round to the next on this
    // disk: enough rounds that the medians, not one slow flush, decide.
    constexpr int rounds = 11;
    for (int round = 0; round < rounds; ++round) {
        AppStore store(dir.file("p"));
        fillLibrary(store);
        QElapsedTimer started;
        started.start();
        const double save = bench::timeTask(store.save(), started);
        // The replaced library.json is given back after the save answered;
        // let that finish before anything else is timed.
        bench::timeTask(store.saved(), started);
        bytes = files::readAll(store.libraryPath());
        started.restart();
        const double load = bench::timeTask(AppStore::load(dir.file("p")), started);

        QElapsedTimer plain;
        plain.start();
        files::writeNewFile(dir.file(QStringLiteral("plain-%1").arg(round)), bytes);
        const double ref = plain.nsecsElapsed() / 1e6;
        if (round == 0) continue;
        saves.push_back(save);
        loads.push_back(load);
        reference.push_back(ref);
    }
    const double s = bench::median(saves), l = bench::median(loads), r = bench::median(reference);
    std::printf("library of 1000 books and 50 turns of 6 blocks: %.2f MB (median of %d)\n", bytes.size() / 1e6, rounds - 1);
    std::printf("  write the same bytes + fsync    %8.2f ms\n", r);
    std::printf("  save                            %8.2f ms   ratio %.2f (goal <= 2.00)\n", s, s / r);
    std::printf("  load                            %8.2f ms   ratio %.2f (goal <= 2.00)\n", l, l / r);
    return 0;
}
