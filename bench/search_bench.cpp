// The shelf's full-text index over a generated shelf (default 100 books of
// 300 pages of Chinese text, PDFs with the unembedded STSong-Light face):
// building it against pdftotext of the same PDFs in the same run (goal: at
// most 3 times as long), the index's size against the texts' size, the
// latency of 200 queries of 2–8 characters over every book (goal: 99th
// percentile at most 20 ms), and the longest stall of the UI thread while
// the index is built in the background (goal: at most 16 ms). Then recall
// (goal: 100 % of the pages holding the phrase) of queries that cut Latin
// words (ctex in \ctexset, TeX in LaTeX) over a generated manual of mixed
// Chinese and TeX names, and of traditional-form queries (學習 for 学习)
// over the simplified books.
//
//   search_bench [--books N] [--pages P]     (e.g. --books 10 --pages 60 for a quick run)
#include "bench_support.h"

#include "booktext/pdf_page_texts.h"
#include "booktext/search_text.h"
#include "shelfindex/shelf_search_index.h"
#include "storage/file_stamp.h"
#include "storage/page_text_store.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>

#include <cstdio>

using namespace kelvora;

namespace {

// Common characters, drawn with a skew so that some are far more frequent
// than others, as in running text.
const QString common = QStringLiteral(
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经"
    "十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相"
    "全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果"
    "料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则"
    "任取据处队南给色光门即保治北造百规热领七海口东导器压志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带"
    "安场身车例真务具万每目至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集温传土许步群广石记需段研界拉林律叫且究观越织装"
    "影算低持音众书布复容儿须际商非验连断深难近矿千周委素技备半办青省列习响约支般史感劳便团往酸历市克何除消构府称太准精值号率族维划选"
    "标写存候毛亲快效斯院查江型眼王按格养易置派层片始却专状育厂京识适属圆包火住调满县局照参红细引听该铁价严");

QString chineseLine(QRandomGenerator& random, int length)
{
    QString line;
    line.reserve(length);
    for (int i = 0; i < length; ++i) {
        const double u = random.generateDouble();
        line.append(common.at(qsizetype(u * u * double(common.size())) % common.size()));
    }
    return line;
}

QString pageText(QRandomGenerator& random)
{
    QStringList lines;
    for (int i = 0; i < 24; ++i) lines.append(chineseLine(random, 30));
    return lines.join(u'\n');
}

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) total += QFileInfo(it.next()).size();
    return total;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Simplified characters of the generated text and their traditional forms
// (one each way), for traditional-form queries.
const QString simplifiedForms = QStringLiteral("个国们这为时来发动对会学经进说产种后现实从业当应开还关过问题");
const QString traditionalForms = QStringLiteral("個國們這為時來發動對會學經進說產種後現實從業當應開還關過問題");

QString traditionalOf(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const qsizetype at = simplifiedForms.indexOf(c);
        if (at >= 0) c = traditionalForms.at(at);
    }
    return out;
}

// A manual's page: Chinese with TeX's names among it.
QString manualPage(QRandomGenerator& random)
{
    static const QStringList names = {QStringLiteral("\\ctexset"), QStringLiteral("ctexbook"), QStringLiteral("ctexart"),
                                      QStringLiteral("ctex"),        QStringLiteral("LaTeX"),    QStringLiteral("XeTeX"),
                                      QStringLiteral("pdfTeX"),      QStringLiteral("TeX"),      QStringLiteral("xelatex"),
                                      QStringLiteral("fontspec"),    QStringLiteral("xeCJK"),    QStringLiteral("\\setCJKmainfont"),
                                      QStringLiteral("LuaTeX"),      QStringLiteral("zhnumber"), QStringLiteral("CTeX")};
    QStringList lines;
    for (int i = 0; i < 24; ++i) {
        QString line = chineseLine(random, 20);
        if (random.bounded(3) != 0) line.insert(random.bounded(20), u' ' + names[random.bounded(int(names.size()))] + u' ');
        lines.append(line);
    }
    return lines.join(u'\n');
}

struct Recall {
    qsizetype holding = 0;   // pages holding the phrase
    qsizetype found = 0;     // of those, found by the search
    int queries = 0;
    double percent() const { return holding == 0 ? 100.0 : 100.0 * double(found) / double(holding); }
};

// Counts the pages of `key` holding `phrase` (as written in `pages`) and
// how many of them a search for `query` finds.
void measureRecall(ShelfSearchFiles& files, const QString& key, const QStringList& pages, const QString& phrase,
                   const QString& query, Recall& recall)
{
    const QString wanted = searchText::queryForm(phrase);
    QSet<int> holding;
    for (qsizetype p = 0; p < pages.size(); ++p) {
        if (searchText::comparable(searchText::joinLines(pages[p]).text).contains(wanted)) holding.insert(int(p + 1));
    }
    const SearchResults results = files.search(query, {key}, 1 << 30);
    QSet<int> found;
    for (const SearchHit& hit : results.hits) found.insert(hit.page);
    recall.holding += holding.size();
    recall.found += (holding & found).size();
    ++recall.queries;
}

QCoro::Task<void> buildInBackground(ShelfSearchIndex* index, QList<SearchBook> books)
{
    index->update(std::move(books));
    co_await index->updated();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int bookCount = 100;
    int pageCount = 300;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--books")) bookCount = args[i + 1].toInt();
        if (args[i] == QStringLiteral("--pages")) pageCount = args[i + 1].toInt();
    }
    test::TempFolder dir;
    QDir().mkpath(dir.file(QStringLiteral("books")));
    QRandomGenerator random(20261217);
    std::printf("search_bench: %d books x %d pages of generated Chinese text\n", bookCount, pageCount);

    // The shelf: PDFs made by reportlab (not timed).
    QList<SearchBook> books;
    QStringList allPages;
    for (int b = 0; b < bookCount; ++b) {
        QStringList pages;
        for (int p = 0; p < pageCount; ++p) pages.append(pageText(random));
        const QString path = dir.file(QStringLiteral("books/book-%1.pdf").arg(b, 3, 10, QLatin1Char('0')));
        test::writePdf(path, pages, test::PdfFont::UnembeddedSong);
        const QString fingerprint =
            QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
        books.append(SearchBook{fingerprint, path, fingerprint, true});
        allPages += pages;
    }

    // The reference: pdftotext of every PDF.
    QElapsedTimer clock;
    clock.start();
    for (const SearchBook& book : books) {
        bench::timeCommand(QStringLiteral("pdftotext"), {QStringLiteral("-q"), book.path, dir.file(QStringLiteral("out.txt"))});
    }
    const double pdftotextMs = clock.nsecsElapsed() / 1e6;

    // The page texts through Poppler into the profile's store, as the
    // background build does before the index takes them.
    const QString profile = dir.file(QStringLiteral("profile"));
    QDir().mkpath(profile);
    PageTextStore store(profile);
    clock.restart();
    qint64 textBytes = 0;
    for (const SearchBook& book : books) {
        const QStringList pages = readPdfPageTexts(book.path);
        for (const QString& page : pages) textBytes += page.toUtf8().size();
        store.files()->write(StoredPageTexts{book.fingerprint, FileStamp::of(book.path), pages, book.path});
    }
    const double extractMs = clock.nsecsElapsed() / 1e6;

    // The index, from the stored texts.
    double indexMs = 0;
    {
        ShelfSearchFiles files(profile, store.files());
        clock.restart();
        files.update(books);
        indexMs = clock.nsecsElapsed() / 1e6;
    }
    const qint64 indexBytes = folderBytes(QDir(profile).filePath(ShelfSearchFiles::folderName));

    // 200 queries of 2–8 characters taken from the pages, over every book.
    QStringList keys;
    for (const SearchBook& book : books) keys.append(book.key);
    std::vector<double> latencies;
    qsizetype found = 0;
    {
        ShelfSearchFiles files(profile, store.files());
        files.search(QStringLiteral("的是"), keys);   // opened once, as after the first search
        for (int q = 0; q < 200; ++q) {
            const QString page = QString(allPages[random.bounded(int(allPages.size()))]).remove(u'\n');
            const int length = 2 + random.bounded(7);
            const QString query = page.mid(random.bounded(int(page.size()) - length), length);
            QElapsedTimer one;
            one.start();
            const SearchResults results = files.search(query, keys);
            latencies.push_back(one.nsecsElapsed() / 1e6);
            found += results.hits.size();
        }
    }

    // The UI thread while the index is built again in the background.
    QDir(QDir(profile).filePath(ShelfSearchFiles::folderName)).removeRecursively();
    double backgroundMs = 0;
    double stallMs = 0;
    {
        ShelfSearchIndex index(profile, store);
        bench::StallWatch watch;
        QElapsedTimer started;
        started.start();
        backgroundMs = bench::timeTask(buildInBackground(&index, books), started);
        stallMs = watch.longestStallMs();
    }

    // Recall: a manual with TeX's names, stored as page texts, searched by
    // parts of those names; the simplified books by traditional forms.
    Recall latin;
    Recall traditional;
    {
        QStringList manual;
        for (int p = 0; p < std::max(pageCount, 20); ++p) manual.append(manualPage(random));
        const QString manualKey = QString(64, QLatin1Char('e'));
        store.files()->write(StoredPageTexts{manualKey, FileStamp{true, 1, 1}, manual, dir.file(QStringLiteral("manual.pdf"))});
        ShelfSearchFiles files(profile, store.files());
        QList<SearchBook> withManual = books;
        withManual.append(SearchBook{manualKey, dir.file(QStringLiteral("manual.pdf")), manualKey, true});
        files.update(withManual);
        const QStringList cuts = {QStringLiteral("ctex"),  QStringLiteral("TeX"),   QStringLiteral("tex"),  QStringLiteral("CJK"),
                                  QStringLiteral("font"),  QStringLiteral("spec"),  QStringLiteral("xe"),   QStringLiteral("latex"),
                                  QStringLiteral("main"),  QStringLiteral("number"), QStringLiteral("pdf"), QStringLiteral("set")};
        for (const QString& cut : cuts) measureRecall(files, manualKey, manual, cut, cut, latin);
        const int perBook = qMax(1, 40 / qMax(1, bookCount));
        for (int b = 0; b < bookCount && traditional.queries < 40; ++b) {
            const QStringList pages = allPages.mid(qsizetype(b) * pageCount, pageCount);
            for (int q = 0; q < perBook && traditional.queries < 40;) {
                const QString page = QString(pages[random.bounded(int(pages.size()))]).remove(u'\n');
                const int length = 2 + random.bounded(3);
                const QString phrase = page.mid(random.bounded(int(page.size()) - length), length);
                const QString query = traditionalOf(phrase);
                if (query == phrase) continue;   // nothing to convert in it
                measureRecall(files, books[b].key, pages, phrase, query, traditional);
                ++q;
            }
        }
    }

    std::printf("  pdftotext of the %d PDFs                 %9.0f ms\n", bookCount, pdftotextMs);
    std::printf("  index from stored page texts            %9.0f ms   ratio %5.2f x (goal <= 3)\n", indexMs,
                indexMs / pdftotextMs);
    std::printf("  Poppler page texts into the store       %9.0f ms\n", extractMs);
    std::printf("  PDF to index (both)                     %9.0f ms   ratio %5.2f x\n", extractMs + indexMs,
                (extractMs + indexMs) / pdftotextMs);
    std::printf("  page texts (UTF-8)                      %9.1f MB\n", textBytes / 1048576.0);
    std::printf("  index size                              %9.1f MB   %5.2f x the texts\n", indexBytes / 1048576.0,
                double(indexBytes) / double(std::max<qint64>(textBytes, 1)));
    std::printf("  200 queries of 2-8 characters: median %6.2f ms, p99 %6.2f ms (goal <= 20), %lld pages found\n",
                bench::median(latencies), percentile(latencies, 0.99), qlonglong(found));
    std::printf("  background build                        %9.0f ms, longest UI stall %5.1f ms (goal <= 16)\n",
                backgroundMs, stallMs);
    std::printf("  recall, %2d queries cutting Latin words:  %lld of %lld pages, %5.1f %% (goal 100 %%)\n", latin.queries,
                qlonglong(latin.found), qlonglong(latin.holding), latin.percent());
    std::printf("  recall, %2d traditional-form queries:     %lld of %lld pages, %5.1f %% (goal 100 %%)\n",
                traditional.queries, qlonglong(traditional.found), qlonglong(traditional.holding), traditional.percent());
    return 0;
}
