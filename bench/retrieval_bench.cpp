// The knowledge search's hit rates on two development sets, each a book
// made at run time from a Debian package with questions a reader would ask
// and the page that answers each:
// - 40 questions over a handbook set from Debian's Chinese manual pages
//   (manpages-zh): short pages that name their subject at every turn;
// - 40 questions over the Chinese Debian Administrator's Handbook
//   (debian-handbook): a whole book of running prose, partly in English.
// Prints, for the first hit and the first three hits (the three the app
// reads), how often a page that answers is among them:
// - before: Xapian's BM25 order with the query parser as it was used,
//   where a question the parser refuses fails the search (a miss);
// - Xapian's BM25 order with the query built from the term generator;
// - after: the knowledge search as it runs, BM25's best candidates ranked
//   again.
// Goal after: top 3 >= 90 %, top 1 >= 70 %.
// With an argument "--dump", writes each book's page texts to standard
// output instead.
#include "standin/chunker.h"
#include "standin/debian_handbook.h"
#include "standin/manual_handbook.h"
#include "standin/search_index.h"
#include "support/temp_folder.h"

#include <xapian.h>

#include <QCoreApplication>

#include <cstdio>

using namespace kelvora;
using namespace kelvora::standin;

namespace {

struct Tally {
    int first = 0;
    int topThree = 0;
};

// Where the first answering page stands among the first `depth` hits: 0
// for first, -1 when none of them answers.
int rankOfAnswer(const QList<SearchIndex::Hit>& hits, const QList<int>& answering, qsizetype depth = 3)
{
    for (qsizetype rank = 0; rank < hits.size() && rank < depth; ++rank) {
        for (const int page : hits[rank].pages) {
            if (answering.contains(page)) return static_cast<int>(rank);
        }
    }
    return -1;
}

void count(Tally& tally, int rank)
{
    if (rank == 0) ++tally.first;
    if (rank >= 0) ++tally.topThree;
}

bool parserRefuses(const QString& question)
{
    try {
        Xapian::QueryParser parser;
        parser.parse_query(question.toStdString(), Xapian::QueryParser::FLAG_CJK_NGRAM);
        return false;
    } catch (const Xapian::QueryParserError&) {
        return true;
    }
}

void print(const char* name, const Tally& t, int questions)
{
    std::printf("%-58s top-1 %2d/%d (%3.0f %%)   top-3 %2d/%d (%3.0f %%)\n", name, t.first, questions,
                100.0 * t.first / questions, t.topThree, questions, 100.0 * t.topThree / questions);
}

struct Set {
    const char* name;
    const char* package;
    test::DevelopmentBook (*book)();
    const QList<test::DevelopmentQuestion>& (*questions)();
};

// Indexes the book as the stand-in does (chunks of at most 1,600 characters)
// and prints the set's hit rates; false when the set cannot be made.
bool measure(const Set& set)
{
    const test::DevelopmentBook book = set.book();
    if (!book.failure.isEmpty()) {
        std::printf("no development set over the %s: %s\n", set.name, qPrintable(book.failure));
        return false;
    }
    test::TempFolder folder;
    SearchIndex index(folder.file(QStringLiteral("index")));
    const QString kb = QStringLiteral("kb-dev");
    const QString doc = QStringLiteral("file_book");
    const QList<Chunk> chunks = chunkPages(book.pages, 1600, 160);
    index.replaceDocument(kb, doc, chunks);
    std::printf("\n%s (%s): %lld pages (contents %d, body %d, index %lld), %lld chunks of at most 1,600 "
                "characters\n",
                set.name, set.package, static_cast<long long>(book.pages.size()), book.firstBodyPage,
                book.endBodyPage - book.firstBodyPage, static_cast<long long>(book.pages.size() - book.endBodyPage),
                static_cast<long long>(chunks.size()));

    Tally before;
    Tally bm25;
    Tally after;
    int refused = 0;
    const QList<test::DevelopmentQuestion>& questions = set.questions();
    for (const test::DevelopmentQuestion& q : questions) {
        const QString question = QString::fromUtf8(q.question);
        const QList<int> answering = test::pagesAnswering(book, QString::fromUtf8(q.answer));
        if (answering.isEmpty()) {
            std::printf("  the answer of \"%s\" is on no page: the package's text changed\n", q.question);
            return false;
        }
        const int plainRank = rankOfAnswer(index.search(kb, {doc}, question, 3, SearchIndex::Ranking::bm25), answering);
        const int rerankedRank = rankOfAnswer(index.search(kb, {doc}, question, 3), answering);
        const bool failed = parserRefuses(question);
        refused += failed ? 1 : 0;
        count(before, failed ? -1 : plainRank);
        count(bm25, plainRank);
        count(after, rerankedRank);
        if (rerankedRank != 0) {
            // How deep the answer lies, to tell a candidate BM25 never
            // offered from one the second pass put too low.
            constexpr int deep = 200;
            const int bm25Deep = rankOfAnswer(index.search(kb, {doc}, question, deep, SearchIndex::Ranking::bm25),
                                              answering, deep);
            const int rerankedDeep = rankOfAnswer(index.search(kb, {doc}, question, deep), answering, deep);
            std::printf("  after: %s (ranked %d, BM25 %d of %d): %s\n", rerankedRank < 0 ? "missed" : "not first",
                        rerankedDeep + 1, bm25Deep + 1, deep, q.question);
        }
    }
    const int n = static_cast<int>(questions.size());
    std::printf("%d questions; the query parser refuses %d of them\n", n, refused);
    print("before: BM25, parser failures are misses", before, n);
    print("BM25 with the generator's terms (no failures)", bm25, n);
    print("after: ranked again (goal 70 % / 90 %)", after, n);
    return true;
}

const Set developmentSets[] = {
    {"manual pages", "manpages-zh", test::manualHandbook, test::manualQuestions},
    {"Debian handbook", "debian-handbook", test::debianHandbook, test::debianHandbookQuestions},
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--dump"))) {
        for (const Set& set : developmentSets) {
            const test::DevelopmentBook book = set.book();
            for (const standin::ParsedPage& page : book.pages) {
                std::printf("==== %s page %d\n%s", set.name, page.page + 1, qPrintable(page.text));
            }
        }
        return 0;
    }
    bool all = true;
    for (const Set& set : developmentSets) all = measure(set) && all;
    return all ? 0 : 1;
}
