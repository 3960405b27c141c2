/*
 * Builds test scans from the installed Chinese lshort PDF by running command-line tools through
 * runTool, which turns a failed start, a timeout, a crash or a nonzero exit into
 * std::runtime_error. scanPage renders one page in grey at 300 dpi and degrades it with convert.
 * makeScannedBook and makeScannedPages wrap such images into image-only PDFs with img2pdf, and
 * sharedScannedBook builds one such book once per program. characterErrorRate scores recognised
 * text by edit distance over CJK ideographs alone, so punctuation, Latin and digits never count.
 */
#include "scanned_book.h"

#include "support/temp_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kelvora::test {

void runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    // Allows 30 s to start and 180 s to finish; the error message carries whatever the tool wrote
    // to stderr.
    if (!tool.waitForStarted(30000)) throw std::runtime_error(("cannot start " + program).toStdString());
    if (!tool.waitForFinished(180000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        throw std::runtime_error(
            (program + " failed: " + QString::fromLocal8Bit(tool.readAllStandardError())).toStdString());
    }
}

namespace {

QString lshortChinese()
{
    const QString original = QStringLiteral("/usr/share/doc/texlive-doc/latex/lshort-chinese/lshort-zh-cn.pdf");
    if (!QFileInfo(original).isFile()) throw std::runtime_error("no Chinese lshort (install texlive-lang-chinese)");
    return original;
}

// Page `page` of `original` as a scanner would leave it: drawn in grey at
// 300 dpi, a little askew, a little noisy. Returns the PNG written as
// `<stem>.png` in `folder`.
QString scanPage(const QString& original, int page, const QString& folder, const QString& stem)
{
    const QString number = QString::number(page);
    // With -singlefile, pdftoppm writes drawn + ".png" without a page-number suffix, which is the
    // name the convert step reads.
    const QString drawn = folder + "/drawn-" + stem;
    runTool("pdftoppm", {"-gray", "-r", "300", "-png", "-singlefile", "-f", number, "-l", number, original, drawn});
    const QString scanned = folder + "/" + stem + ".png";
    // Turns the page 0.6 degrees on white and adds Gaussian noise with a fixed seed of 7, so every
    // run makes the same image.
    runTool("convert", {drawn + ".png", "-background", "white", "-rotate", "0.6", "-attenuate", "0.3",
                        "-seed", "7", "+noise", "Gaussian", "-colorspace", "Gray", "-density", "300", "-units",
                        "PixelsPerInch", scanned});
    QFile::remove(drawn + ".png");
    return scanned;
}

} // namespace

ScannedBook makeScannedBook(const QString& folder)
{
    ScannedBook book;
    book.original = lshortChinese();
    // A page of running prose with a list, a heading and a footnote.
    book.page = 14;
    const QString page = QString::number(book.page);
    book.textPage = folder + "/text-page.pdf";
    runTool("pdfseparate", {"-f", page, "-l", page, book.original, book.textPage});
    book.image = scanPage(book.original, book.page, folder, QStringLiteral("scanned"));
    book.scan = folder + "/scan.pdf";
    runTool("img2pdf", {"--output", book.scan, book.image});
    return book;
}

ScannedPages makeScannedPages(const QString& folder, const QList<int>& pages)
{
    ScannedPages book;
    book.original = lshortChinese();
    book.pages = pages;
    for (const int page : pages) {
        // The stem is the page zero-padded to three digits, so page 14 becomes scanned-014.png and
        // no two pages share a file.
        book.images.append(scanPage(book.original, page, folder, QStringLiteral("scanned-%1").arg(page, 3, 10, QLatin1Char('0'))));
    }
    book.scan = folder + "/scan.pdf";
    // The images go to img2pdf in the order given, so the PDF's page i is pages[i - 1].
    runTool("img2pdf", QStringList{"--output", book.scan} + book.images);
    return book;
}

const ScannedBook& sharedScannedBook()
{
    // Both statics are built on the first call only. The folder is built before the book, so it is
    // destroyed after it. If makeScannedBook throws, the book stays uninitialised and the next
    // call tries again.
    static const TempFolder folder;
    static const ScannedBook book = makeScannedBook(folder.path());
    return book;
}

std::u32string ideographsOf(const QString& text)
{
    std::u32string out;
    for (const char32_t c : text.toUcs4()) {
        // These ranges are the CJK Unified Ideographs, Extension A and the supplementary
        // ideographic planes 2 and 3.
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x3FFFF)) {
            out.push_back(c);
        }
    }
    return out;
}

double characterErrorRate(const QString& recognised, const QString& original)
{
    const std::u32string got = ideographsOf(recognised);
    const std::u32string want = ideographsOf(original);
    // An empty reference gives 0 when the result is also empty, and 1 otherwise.
    if (want.empty()) return got.empty() ? 0 : 1;
    // Two rows of the Levenshtein table: previous[j] is the distance from the first i - 1 wanted
    // ideographs to the first j recognised ones. For example, want 天地 against got 天 ends at 1, so
    // the rate is 0.5.
    std::vector<size_t> previous(got.size() + 1), current(got.size() + 1);
    for (size_t j = 0; j <= got.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= want.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= got.size(); ++j) {
            const size_t substitution = previous[j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // The rate is not capped, so many extra recognised ideographs can push it above 1.
    return double(previous[got.size()]) / double(want.size());
}

} // namespace kelvora::test
