// The knowledge search's hit rates on the development set: 40 questions
// over a handbook set from Debian's Chinese manual pages (manpages-zh),
// each with the page that answers it. Prints, for the first hit and the
// first three hits (the three the app reads), how often a page that answers
// is among them:
// - before: Xapian's BM25 order with the query parser as it was used,
//   where a question the parser refuses fails the search (a miss);
// - Xapian's BM25 order with the query built from the term generator;
// - after: the knowledge search as it runs, BM25's best 50 ranked again.
// Goal after: top 3 >= 90 %, top 1 >= 70 %.
#include "standin/chunker.h"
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

// Where the first answering page stands among the hits: 0 for first, -1
// when none of the first three answers.
int rankOfAnswer(const QList<SearchIndex::Hit>& hits, const QList<int>& answering)
{
    for (qsizetype rank = 0; rank < hits.size() && rank < 3; ++rank) {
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const test::ManualHandbook book = test::manualHandbook();
    if (!book.failure.isEmpty()) {
        std::printf("no development set: %s\n", qPrintable(book.failure));
        return 1;
    }
    test::TempFolder folder;
    SearchIndex index(folder.file(QStringLiteral("index")));
    const QString kb = QStringLiteral("kb-dev");
    const QString doc = QStringLiteral("file_handbook");
    const QList<Chunk> chunks = chunkPages(book.pages, 1600, 160);
    index.replaceDocument(kb, doc, chunks);
    std::printf("handbook from %s: %lld pages (contents %d, body %d, index %lld), %lld chunks of at most 1,600 "
                "characters\n",
                "manpages-zh", static_cast<long long>(book.pages.size()), book.firstBodyPage,
                book.endBodyPage - book.firstBodyPage, static_cast<long long>(book.pages.size() - book.endBodyPage),
                static_cast<long long>(chunks.size()));

    Tally before;
    Tally bm25;
    Tally after;
    int refused = 0;
    const QList<test::ManualQuestion>& questions = test::manualQuestions();
    for (const test::ManualQuestion& q : questions) {
        const QString question = QString::fromUtf8(q.question);
        const QList<int> answering = test::pagesAnswering(book, QString::fromUtf8(q.answer));
        if (answering.isEmpty()) {
            std::printf("  the answer of \"%s\" is on no page: the manual pages changed\n", q.question);
            return 1;
        }
        const int plainRank = rankOfAnswer(index.search(kb, {doc}, question, 3, SearchIndex::Ranking::bm25), answering);
        const int rerankedRank = rankOfAnswer(index.search(kb, {doc}, question, 3), answering);
        const bool failed = parserRefuses(question);
        refused += failed ? 1 : 0;
        count(before, failed ? -1 : plainRank);
        count(bm25, plainRank);
        count(after, rerankedRank);
        if (rerankedRank != 0) {
            std::printf("  after: %s at %d: %s\n", rerankedRank < 0 ? "missed" : "not first", rerankedRank + 1,
                        q.question);
        }
    }
    const int n = static_cast<int>(questions.size());
    std::printf("%d questions; the query parser refuses %d of them\n", n, refused);
    print("before: BM25, parser failures are misses", before, n);
    print("BM25 with the generator's terms (no failures)", bm25, n);
    print("after: BM25's best 50 ranked again (goal 70 % / 90 %)", after, n);
    return 0;
}
