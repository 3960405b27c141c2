// Reading an EPUB's text: a book of more than 5 MB made by pandoc from
// Debian's Chinese manual pages (manpages-zh), repeated under numbered
// chapter headings, read by readEpub against `pandoc -t plain` of the same
// file in the same run (goal: at most 0.2 of pandoc's time). Prints, never
// fails.
#include "bench_support.h"

#include "booktext/epub_book.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace kelvora;

namespace {

// Runs a command to its end and returns its standard output; a failure to start, a crash or a
// nonzero exit code throws.
QByteArray runForOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        throw std::runtime_error("command failed: " + program.toStdString());
    }
    return process.readAllStandardOutput();
}

// The Markdown of the first `count` Chinese manual pages of section 1.
QByteArray manualMarkdown(const test::TempFolder& folder, int count)
{
    // Reads the system's compressed section-1 pages in name order.
    const QDir pages(QStringLiteral("/usr/share/man/zh_CN/man1"));
    QByteArray markdown;
    int done = 0;
    for (const QString& name : pages.entryList({QStringLiteral("*.1.gz")}, QDir::Files, QDir::Name)) {
        if (done == count) break;
        // Each page is unpacked into the temp folder under its name without ".gz", then pandoc
        // turns the man source into Markdown with headings shifted down one level, leaving level 1
        // free for the volume headings added in main.
        const QString source = folder.file(name.chopped(3));
        QFile out(source);
        if (!out.open(QIODevice::WriteOnly)) continue;
        out.write(runForOutput(QStringLiteral("gzip"), {QStringLiteral("-dc"), pages.filePath(name)}));
        out.close();
        QProcess pandoc;
        pandoc.start(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("man"), QStringLiteral("-t"),
                                                QStringLiteral("markdown"), QStringLiteral("--shift-heading-level-by=1"), source});
        // A page that cannot be written or converted is skipped and does not count toward `count`.
        if (!pandoc.waitForFinished(-1) || pandoc.exitCode() != 0) continue;
        markdown += "\n\n" + pandoc.readAllStandardOutput();
        ++done;
    }
    return markdown;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("epub_bench: text of a pandoc EPUB 3 of Chinese manual pages\n");
    if (QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty()) {
        std::printf("  pandoc is not installed: nothing measured\n");
        return 0;
    }
    const test::TempFolder folder;
    const QByteArray manuals = manualMarkdown(folder, 40);
    QByteArray book;
    // The size check runs before each copy is added, so the Markdown ends at 16 MiB or a little
    // more.
    for (int copy = 1; book.size() < (16 << 20); ++copy) {
        book += "# 第 " + QByteArray::number(copy) + " 卷\n" + manuals + "\n\n";
    }
    folder.write(QStringLiteral("book.md"), book);
    const QString epub = folder.file(QStringLiteral("book.epub"));
    runForOutput(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("markdown"), QStringLiteral("-t"),
                                            QStringLiteral("epub3"), QStringLiteral("--metadata"),
                                            QStringLiteral("title=手册合集"), QStringLiteral("-o"), epub, folder.file(QStringLiteral("book.md"))});

    std::vector<double> ours;
    EpubBook read;
    // Three timed reads; `read` keeps the last result for the chapter and character counts printed
    // below.
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        read = readEpub(epub);
        ours.push_back(clock.nsecsElapsed() / 1e6);
    }
    // pandoc runs once, and its time includes starting the process.
    const double pandocMs = bench::timeCommand(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("epub"),
                                                                          QStringLiteral("-t"), QStringLiteral("plain"), epub});
    const double oursMs = bench::median(ours);
    std::printf("  EPUB file                       %8.1f MB, %lld chapters, %lld characters\n",
                QFileInfo(epub).size() / 1048576.0, static_cast<long long>(read.chapters.size()),
                static_cast<long long>(read.characterCount()));
    std::printf("  readEpub (median of 3)          %8.1f ms\n", oursMs);
    std::printf("  pandoc -t plain                 %8.1f ms\n", pandocMs);
    // Our median divided by pandoc's single run; a value of 0.2 or less meets the goal.
    std::printf("  ratio                           %8.3f (goal <= 0.2)\n", oursMs / pandocMs);
    return 0;
}
