// The stand-in's indexing and search speed. Indexing a 500-page Chinese PDF
// (QtPdf text page by page, chunks, Xapian with CJK n-grams) against
// pdftotext of the same file in the same run (goal: at most 3 times as
// long), once with embedded fonts and once with the unembedded STSong that
// PDFium substitutes with a system face; then the knowledge search over 10,000 chunks of 1,600 characters:
// median and 99th percentile of one search within one book (the app's
// search) and over the whole knowledge base.
#include "bench_support.h"

#include "standin/chunker.h"
#include "standin/document_parser.h"
#include "standin/search_index.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>

using namespace kelvora;
using namespace kelvora::standin;

namespace {

const QStringList sentences = {
    QStringLiteral("学而时习之，不亦说乎？"), QStringLiteral("有朋自远方来，不亦乐乎？"),
    QStringLiteral("温故而知新，可以为师矣。"), QStringLiteral("己所不欲，勿施于人。"),
    QStringLiteral("太阳之为病，脉浮，头项强痛而恶寒。"), QStringLiteral("桂枝汤调和营卫，解肌发表。"),
    QStringLiteral("天下难事，必作于易；天下大事，必作于细。"), QStringLiteral("知人者智，自知者明。"),
    QStringLiteral("上善若水，水善利万物而不争。"), QStringLiteral("千里之行，始于足下。"),
    QStringLiteral("三人行，必有我师焉。"), QStringLiteral("博学之，审问之，慎思之，明辨之，笃行之。"),
};

// A page of about 25 lines of classical sentences, varied by a seeded draw.
QString pageText(QRandomGenerator& random, int page)
{
    QString text = QStringLiteral("第 %1 页").arg(page);
    for (int line = 0; line < 25; ++line) {
        text += QLatin1Char('\n');
        for (int s = 0; s < 2; ++s) text += sentences[random.bounded(static_cast<int>(sentences.size()))];
    }
    return text;
}

// Text made of the 2,500 most common-looking ideographs in "words" of two
// to four, so chunks share characters but differ in their pairs.
QString randomChunk(QRandomGenerator& random, int length)
{
    QString text;
    text.reserve(length);
    while (text.size() < length) {
        const int word = 2 + static_cast<int>(random.bounded(3));
        for (int i = 0; i < word; ++i) text += QChar(0x4E00 + static_cast<int>(random.bounded(2500)));
        if (random.bounded(8) == 0) text += QStringLiteral("，");
    }
    text.truncate(length);
    return text;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void indexing(const QString& folder, test::PdfFont font)
{
    const bool embedded = font == test::PdfFont::EmbeddedHei;
    const QString pdf = folder + (embedded ? QStringLiteral("/embedded.pdf") : QStringLiteral("/unembedded.pdf"));
    QRandomGenerator random(500);
    QStringList pages;
    for (int p = 1; p <= 500; ++p) pages << pageText(random, p);
    test::writePdf(pdf, pages, font);

    const double reference =
        bench::timeCommand(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, folder + QStringLiteral("/book.txt")});

    QElapsedTimer clock;
    clock.start();
    const ParsedDocument parsed = parseDocument(pdf, QStringLiteral("book.pdf"));
    const double parseMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const QList<Chunk> chunks = chunkPages(parsed.pages, 1600, 160);
    SearchIndex index(pdf + QStringLiteral(".index"));
    index.replaceDocument(QStringLiteral("kb"), QStringLiteral("file_book"), chunks);
    const double totalMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    std::printf("indexing a 500-page PDF, %s (%lld pages, %lld chunks): %.0f ms (text %.0f ms, chunks and index %.0f ms)\n",
                embedded ? "fonts embedded" : "STSong not embedded", static_cast<long long>(parsed.pages.size()), static_cast<long long>(chunks.size()), totalMs, parseMs,
                totalMs - parseMs);
    std::printf("pdftotext of the same file: %.0f ms; ratio %.2fx (goal <= 3x)\n", reference, totalMs / reference);
}

void searching(const QString& folder)
{
    constexpr int books = 100;
    constexpr int chunksPerBook = 100;
    QRandomGenerator random(10000);
    SearchIndex index(folder + QStringLiteral("/index-large"));
    QElapsedTimer clock;
    clock.start();
    QStringList samples;
    for (int b = 0; b < books; ++b) {
        QList<Chunk> chunks;
        for (int c = 0; c < chunksPerBook; ++c) {
            chunks.append(Chunk{randomChunk(random, 1600), {c}});
            if (c % 25 == 0) samples << chunks.last().text.mid(static_cast<qsizetype>(random.bounded(1500)), 16);
        }
        index.replaceDocument(QStringLiteral("kb"), QStringLiteral("file_%1").arg(b), chunks);
    }
    std::printf("built an index of %d chunks of 1,600 characters in %.1f s\n", index.chunkCount(),
                static_cast<double>(clock.elapsed()) / 1000.0);

    std::vector<double> inBook;
    std::vector<double> everywhere;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const QString book = QStringLiteral("file_%1").arg(i * books / samples.size());
        clock.restart();
        index.search(QStringLiteral("kb"), {book}, samples[i], 5);
        inBook.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        index.search(QStringLiteral("kb"), {}, samples[i], 5);
        everywhere.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("search at %d chunks, %zu queries of 16 characters: within one book median %.2f ms, p99 %.2f ms; "
                "whole knowledge base median %.2f ms, p99 %.2f ms\n",
                index.chunkCount(), inBook.size(), bench::median(inBook), percentile(inBook, 0.99),
                bench::median(everywhere), percentile(everywhere, 0.99));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::TempFolder folder;
    indexing(folder.path(), test::PdfFont::EmbeddedHei);
    indexing(folder.path(), test::PdfFont::UnembeddedSong);
    searching(folder.path());
    return 0;
}
