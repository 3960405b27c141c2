/*
 * Reads a PDF's page texts in up to three orders: Poppler's physical layout through its Qt
 * binding, and the reading order or content-stream order through the external pdftotext program.
 * readPdfPages first takes the layout text of the chosen pages. It then groups their numbers into
 * runs of consecutive pages with runsOf and starts pdftotext twice for each run, so each order
 * costs one process per run rather than one per page. A stillWanted callback lets the caller stop
 * early; it is checked between pages and while the program runs.
 */
#include "booktext/pdf_page_texts.h"

#include "booktext/poppler_document.h"
#include "core/errors.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRectF>
#include <QStandardPaths>
#include <poppler-qt6.h>

namespace kelvora {
namespace {

// An index Poppler cannot open gives an empty string rather than an error, so readPdfPageTexts
// still has one entry for each page it reaches.
QString popplerPageText(const Poppler::Document& document, int index)
{
    const std::unique_ptr<Poppler::Page> page = document.page(index);
    // The page in physical layout (the binding's raw-order text of a whole
    // page loses all but its first characters; see readPdfTextOrder).
    return page ? page->text(QRectF()) : QString();
}

} // namespace

QStringList readPdfPageTexts(const QString& path, const std::function<bool()>& stillWanted)
{
    const std::unique_ptr<Poppler::Document> document = openPopplerDocument(path);
    const int count = document->numPages();
    QStringList pages;
    pages.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Stopping early returns only the pages read so far, so the list can be shorter than
        // numPages.
        if (stillWanted && !stillWanted()) break;
        pages.append(popplerPageText(*document, i));
    }
    return pages;
}

namespace {

// Output past this is no book's text: the program is stopped.
constexpr qsizetype contentOrderOutputLimit = 256 * 1024 * 1024;

// The chosen pages as runs of consecutive pages, one program run each.
QList<std::pair<int, int>> runsOf(const QList<int>& pages)
{
    QList<std::pair<int, int>> runs;
    for (const int page : pages) {
        // A page one past the current run's end extends that run; any other page starts a new one.
        // For example, 3, 4, 5, 9 gives (3,5) and (9,9).
        if (!runs.isEmpty() && runs.last().second + 1 == page) {
            runs.last().second = page;
        } else {
            runs.append({page, page});
        }
    }
    return runs;
}

} // namespace

QStringList readPdfTextOrder(const QString& path, int first, int last, PdfTextOrder order,
                             const std::function<bool()>& stillWanted, int timeLimitMs)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    // A missing program, a bad range or a missing file gives an empty list, so readPdfPages
    // records no reading or content text for those pages.
    if (program.isEmpty() || first < 1 || last < first || !QFileInfo(path).isFile()) return {};
    // An absolute path never starts with '-', so it cannot be read as an option.
    const QString file = QFileInfo(path).absoluteFilePath();
    QProcess process;
    process.setProgram(program);
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    // Without -raw, pdftotext's default output serves as the reading order.
    if (order == PdfTextOrder::Content) arguments << QStringLiteral("-raw");
    arguments << QStringLiteral("-f") << QString::number(first) << QStringLiteral("-l") << QString::number(last) << file
              << QStringLiteral("-");
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(30000)) return {};
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    const auto stop = [&process] {
        process.kill();
        process.waitForFinished(30000);
        return QStringList();
    };
    // Polling every 50 ms keeps draining standard output while the program runs. It also checks
    // the size limit, the time limit and stillWanted; any one of them kills the program and gives
    // an empty list.
    while (!process.waitForFinished(50)) {
        output.append(process.readAllStandardOutput());
        if (output.size() > contentOrderOutputLimit || clock.elapsed() > timeLimitMs) return stop();
        if (stillWanted && !stillWanted()) return stop();
    }
    output.append(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
    // Every page ends with a form feed.
    QStringList pages = QString::fromUtf8(output).split(QChar(u'\f'));
    const qsizetype wanted = last - first + 1;
    // N pages split into N+1 parts, the last one blank: pages 4 to 6 give four parts. Any other
    // count means the output cannot be matched to page numbers, so it is dropped.
    if (pages.size() != wanted + 1 || !pages.last().trimmed().isEmpty()) return {};
    pages.removeLast();
    return pages;
}

PdfPages readPdfPages(const QString& path, const std::function<QList<int>(int pageCount)>& choose,
                      const std::function<bool()>& stillWanted)
{
    const std::unique_ptr<Poppler::Document> document = openPopplerDocument(path);
    PdfPages out;
    out.pageCount = document->numPages();
    for (const int page : choose(out.pageCount)) {
        // Page numbers from choose that are out of range or repeated are skipped without counting
        // as a stop.
        if (page < 1 || page > out.pageCount || out.texts.contains(page)) continue;
        if (stillWanted && !stillWanted()) {
            out.complete = false;
            break;
        }
        out.texts.insert(page, popplerPageText(*document, page - 1));
    }
    // The two orders are read for each run from its first page on. A run whose program fails or is
    // stopped leaves its pages with layout text only.
    for (const auto& [first, last] : runsOf(out.texts.keys())) {
        const QStringList reading = readPdfTextOrder(path, first, last, PdfTextOrder::Reading, stillWanted);
        for (qsizetype i = 0; i < reading.size(); ++i) out.readingTexts.insert(first + int(i), reading[i]);
        const QStringList content = readPdfTextOrder(path, first, last, PdfTextOrder::Content, stillWanted);
        for (qsizetype i = 0; i < content.size(); ++i) out.contentTexts.insert(first + int(i), content[i]);
    }
    return out;
}

} // namespace kelvora
