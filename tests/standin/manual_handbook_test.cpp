#include "standin/debian_handbook.h"
#include "standin/manual_handbook.h"

#include "standin/chunker.h"
#include "standin/search_index.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

namespace kelvora::test {
namespace {

// A development set of the knowledge search and the hit rates it must keep
// (questions of its 40): a page that answers first, and among the first
// three hits (the three the app reads).
struct DevelopmentSet {
    const char* name;
    DevelopmentBook (*book)();
    const QList<DevelopmentQuestion>& (*questions)();
    int questionCount;
    int leastFirst;
    int leastTopThree;
};

void PrintTo(const DevelopmentSet& set, std::ostream* out) { *out << set.name; }

// The manual pages are short and each names its subject at every turn
// (reached: 34 first, 40 in the top 3); the handbook is a whole book of
// running prose, partly in English, asked in other words than its own
// (reached: 29 and 34). Each set keeps rates a little below those reached.
const DevelopmentSet developmentSets[] = {
    {"manual pages", manualHandbook, manualQuestions, 40, 32, 38},
    {"Debian handbook", debianHandbook, debianHandbookQuestions, 40, 27, 32},
};

class DevelopmentSetTest : public ::testing::TestWithParam<DevelopmentSet> {};

// The development set holds together: every question is answered on a
// body page of its book (not only in its contents or index).
TEST_P(DevelopmentSetTest, EveryQuestionIsAnsweredOnABodyPage)
{
    const DevelopmentSet& set = GetParam();
    const DevelopmentBook book = set.book();
    ASSERT_TRUE(book.failure.isEmpty()) << book.failure.toStdString();
    ASSERT_GT(book.firstBodyPage, 0);
    ASSERT_LT(book.endBodyPage, book.pages.size());
    EXPECT_EQ(set.questions().size(), set.questionCount);
    for (const DevelopmentQuestion& q : set.questions()) {
        EXPECT_FALSE(pagesAnswering(book, QString::fromUtf8(q.answer)).isEmpty()) << q.question;
    }
}

// The knowledge search over the book as the app asks it (one book, the
// first three hits) keeps the set's hit rates.
TEST_P(DevelopmentSetTest, TheSearchFindsTheAnsweringPage)
{
    const DevelopmentSet& set = GetParam();
    const DevelopmentBook book = set.book();
    ASSERT_TRUE(book.failure.isEmpty()) << book.failure.toStdString();
    TempFolder folder;
    standin::SearchIndex index(folder.file(QStringLiteral("index")));
    const QString kb = QStringLiteral("kb-dev");
    const QString doc = QStringLiteral("file_book");
    index.replaceDocument(kb, doc, standin::chunkPages(book.pages, 1600, 160));
    int first = 0;
    int topThree = 0;
    for (const DevelopmentQuestion& q : set.questions()) {
        const QList<int> answering = pagesAnswering(book, QString::fromUtf8(q.answer));
        const QList<standin::SearchIndex::Hit> hits = index.search(kb, {doc}, QString::fromUtf8(q.question), 3);
        for (qsizetype rank = 0; rank < hits.size(); ++rank) {
            if (!hits[rank].pages.isEmpty() && answering.contains(hits[rank].pages.first())) {
                ++topThree;
                if (rank == 0) ++first;
                break;
            }
        }
    }
    const auto n = static_cast<int>(set.questions().size());
    std::printf("development set (%s): answering page first for %d of %d, in the top 3 for %d\n", set.name, first, n,
                topThree);
    EXPECT_GE(first, set.leastFirst);
    EXPECT_GE(topThree, set.leastTopThree);
}

std::string setName(const ::testing::TestParamInfo<DevelopmentSet>& param)
{
    return param.index == 0 ? std::string("ManualPages") : std::string("DebianHandbook");
}

INSTANTIATE_TEST_SUITE_P(Books, DevelopmentSetTest, ::testing::ValuesIn(developmentSets), setName);

} // namespace
} // namespace kelvora::test
