// Quote location's worst case: a quote that is nowhere in a 500-page Chinese
// PDF with embedded fonts, so every page's text is read and compared. Against
// pdftotext extracting the whole file in the same run, with the longest
// stall of the event loop during the scan (the pages are read on workers).
// Then a quote with a few characters misread, in a book whose page texts
// were recognised locally (the approximate rule, over texts at hand).
#include "bench_support.h"
#include "reading/pdf_setup.h"
#include "quotes/quote_locator.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>

using namespace kelvora;

namespace {

QCoro::Task<void> locateInto(QString path, Source source, QString quote, PageMatch* out)
{
    *out = co_await locateQuote(path, source, quote);
}

// A page of `length` characters drawn from the first `alphabet` ideographs.
QString syntheticPage(QRandomGenerator& random, int length, int alphabet)
{
    QString page;
    page.reserve(length);
    for (int i = 0; i < length; ++i) page.append(QChar(char16_t(0x4E00 + random.bounded(alphabet))));
    return page;
}

// A recognised book of 300 pages of about 1,000 characters, and a quote of
// 60 taken from its page 200 with 4 characters recognised wrongly, located
// as a quote check does once the book's page texts are at hand: with source
// pages far from it (every page scanned), and with the right source page.
void recognisedBookFigures()
{
    constexpr int pageCount = 300;
    constexpr int pageLength = 1000;
    constexpr int quotePage = 200;
    for (const int alphabet : {3000, 300}) {
        QRandomGenerator random(20261217);
        QStringList texts;
        for (int i = 0; i < pageCount; ++i) texts.append(syntheticPage(random, pageLength, alphabet));
        QList<ComparablePage> book = comparablePages(texts, {}, {});
        for (ComparablePage& page : book) page.recognised = true;
        QString quote = texts[quotePage - 1].mid(400, 60);
        // Misread: an ideograph the pages never hold.
        for (const int at : {5, 20, 35, 50}) quote[at] = QChar(char16_t(0x9FA0));

        std::vector<double> scan, candidates;
        PageMatch scanned, near;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer clock;
            clock.start();
            scanned = matchInBook(book, {3}, quote);
            scan.push_back(clock.nsecsElapsed() / 1e6);
            clock.restart();
            near = matchInBook(book, {quotePage}, quote);
            candidates.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::printf("locate_bench: 60-character quote with 4 misread in a recognised book of %d pages x %d characters "
                    "(%d distinct)\n",
                    pageCount, pageLength, alphabet);
        std::printf("  every page (median of 5)        %8.2f ms   page %d, %s\n", bench::median(scan), scanned.page,
                    scanned.partial ? "partial" : scanned.verified ? "verified" : "candidate only");
        std::printf("  on its candidates (median of 5) %8.2f ms   page %d, %s\n", bench::median(candidates), near.page,
                    near.partial ? "partial" : near.verified ? "verified" : "candidate only");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::TempFolder dir;
    const QString path = dir.file("five-hundred.pdf");
    test::writeNumberedPdf(path, 500, test::PdfFont::EmbeddedHei);

    // The engine is started once per process, as the app does before its first screen.
    {
        QElapsedTimer clock;
        clock.start();
        bench::timeTask(initializeReadingPdf(), clock);
    }

    Source source;
    source.id = QStringLiteral("S1");
    source.book.id = QStringLiteral("bench");
    source.pages = {3, 4};
    // Four pieces of 20 characters, none of them in the book.
    const QString quote = QStringLiteral("天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜"
                                         "金生丽水玉出昆冈剑号巨阙珠称夜光果珍李柰菜重芥姜海咸河淡鳞潜羽翔");

    std::vector<double> ours, reference, stalls;
    PageMatch last;
    for (int round = 0; round < 5; ++round) {
        {
            bench::StallWatch watch;
            QElapsedTimer clock;
            clock.start();
            QCoro::Task<void> task = locateInto(path, source, quote, &last);
            ours.push_back(bench::timeTask(std::move(task), clock));
            stalls.push_back(watch.longestStallMs());
        }
        reference.push_back(bench::timeCommand(QStringLiteral("pdftotext"),
                                               {QStringLiteral("-q"), path, dir.file("out.txt")}));
    }
    const double oursMs = bench::median(ours);
    const double pdftotextMs = bench::median(reference);
    std::printf("locate_bench: whole-document scan of a 500-page PDF (embedded fonts), quote nowhere\n");
    std::printf("  result                          page %d, %s\n", last.page,
                last.verified ? "verified" : last.partial ? "partial" : "candidate only");
    std::printf("  locateQuote (median of 5)       %8.1f ms\n", oursMs);
    std::printf("  pdftotext of the file           %8.1f ms\n", pdftotextMs);
    std::printf("  ratio                           %8.2f x (goal <= 1.5)\n", oursMs / pdftotextMs);
    std::printf("  longest event loop stall        %8.1f ms (goal < 20; worst of 5: %.1f ms)\n", bench::median(stalls),
                *std::max_element(stalls.begin(), stalls.end()));
    recognisedBookFigures();
    return 0;
}
