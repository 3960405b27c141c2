// Page texts in bulk: every page of a 500-page Chinese PDF through Poppler
// (what the page-text store, the quote scan and the stand-in read with),
// against pdftotext of the same file in the same run (goal: at most twice as
// long), once with the unembedded STSong and once with an embedded face.
// Then how far Poppler's text agrees with QtPdf's (the engine that draws and
// outlines the page) in comparison form: the share of pages whose
// normalised texts are equal. QtPdf reads the unembedded book at about ten
// pages a second, so there it is compared on every tenth page.
#include "bench_support.h"

#include "core/text_rules.h"
#include "booktext/pdf_page_texts.h"
#include "reading/pdf_setup.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPdfDocument>
#include <QRandomGenerator>

#include <cstdio>

using namespace kelvora;

namespace {

const QStringList sentences = {
    QStringLiteral("学而时习之，不亦说乎？"), QStringLiteral("有朋自远方来，不亦乐乎？"),
    QStringLiteral("温故而知新，可以为师矣。"), QStringLiteral("己所不欲，勿施于人。"),
    QStringLiteral("太阳之为病，脉浮，头项强痛而恶寒。"), QStringLiteral("桂枝汤 3 钱，调和营卫（解肌发表）。"),
    QStringLiteral("天下难事，必作于易；天下大事，必作于细。"), QStringLiteral("知人者智，自知者明。"),
    QStringLiteral("上善若水，水善利万物而不争。"), QStringLiteral("《论语·学而》第1章 Hello, World!"),
};

QHash<int, QString> bookPages(int count)
{
    QRandomGenerator random(29);
    QHash<int, QString> pages;
    for (int page = 1; page <= count; ++page) {
        QString text = QStringLiteral("第 %1 页").arg(page);
        // One sentence a line: every line inside the page (text drawn past
        // the page's edge is read by PDFium, not by Poppler).
        for (int line = 0; line < 25; ++line) {
            text += QLatin1Char('\n');
            text += sentences[random.bounded(static_cast<int>(sentences.size()))];
        }
        pages.insert(page, text);
    }
    return pages;
}

struct Figures {
    double popplerMs = 0;
    double pdftotextMs = 0;
    int compared = 0;
    int equal = 0;
    double qtPdfMsPerPage = 0;
};

Figures measure(const QString& path, const QString& out, int every)
{
    Figures f;
    std::vector<double> ours, reference;
    QStringList texts;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        texts = readPdfPageTexts(path);
        ours.push_back(clock.nsecsElapsed() / 1e6);
        reference.push_back(bench::timeCommand(QStringLiteral("pdftotext"), {QStringLiteral("-q"), path, out}));
    }
    f.popplerMs = bench::median(ours);
    f.pdftotextMs = bench::median(reference);

    QPdfDocument pdf;
    pdf.load(path);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < pdf.pageCount(); i += every) {
        const QString qt = normalize(pdf.getAllText(i).text());
        ++f.compared;
        if (i < texts.size() && normalize(texts[i]) == qt) ++f.equal;
    }
    f.qtPdfMsPerPage = clock.nsecsElapsed() / 1e6 / std::max(1, f.compared);
    return f;
}

void print(const char* name, const Figures& f, int pages)
{
    std::printf("  %s\n", name);
    std::printf("    Poppler, all pages (median of 3)  %8.1f ms\n", f.popplerMs);
    std::printf("    pdftotext of the file             %8.1f ms\n", f.pdftotextMs);
    std::printf("    ratio                             %8.2f x (goal <= 2)\n", f.popplerMs / f.pdftotextMs);
    std::printf("    QtPdf, per page                   %8.1f ms (%0.1f s for %d pages)\n", f.qtPdfMsPerPage,
                f.qtPdfMsPerPage * pages / 1000, pages);
    std::printf("    pages equal to QtPdf, normalised  %d of %d compared (%.1f %%)\n", f.equal, f.compared,
                100.0 * f.equal / std::max(1, f.compared));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::TempFolder dir;
    constexpr int count = 500;
    const QHash<int, QString> pages = bookPages(count);
    const QString unembedded = dir.file("unembedded.pdf");
    const QString embedded = dir.file("embedded.pdf");
    test::writePdfWith(unembedded, count, pages, test::PdfFont::UnembeddedSong);
    test::writePdfWith(embedded, count, pages, test::PdfFont::EmbeddedHei);
    {
        QElapsedTimer clock;
        clock.start();
        bench::timeTask(initializeReadingPdf(), clock);
    }

    std::printf("pagetext_bench: page texts of a 500-page Chinese PDF (26 lines a page)\n");
    print("unembedded STSong-Light (QtPdf compared on every 10th page)", measure(unembedded, dir.file("u.txt"), 10), count);
    print("embedded WenQuanYi Micro Hei (QtPdf compared on every page)", measure(embedded, dir.file("e.txt"), 1), count);
    return 0;
}
