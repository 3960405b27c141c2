#include "standin/manual_handbook.h"

#include "standin/chunker.h"
#include "standin/search_index.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kelvora::test {
namespace {

// The development set holds together: forty questions, each answered on a
// body page of the handbook (not only in its contents or index).
TEST(ManualHandbook, EveryQuestionIsAnsweredOnABodyPage)
{
    const ManualHandbook book = manualHandbook();
    ASSERT_TRUE(book.failure.isEmpty()) << book.failure.toStdString();
    ASSERT_GT(book.firstBodyPage, 0);
    ASSERT_LT(book.endBodyPage, book.pages.size());
    EXPECT_EQ(manualQuestions().size(), 40);
    for (const ManualQuestion& q : manualQuestions()) {
        EXPECT_FALSE(pagesAnswering(book, QString::fromUtf8(q.answer)).isEmpty()) << q.question;
    }
}

// The knowledge search over the handbook as the app asks it (one book, the
// first three hits): a page that answers is first for at least 70 % of the
// questions and among the first three for at least 90 %.
TEST(ManualHandbook, TheSearchFindsTheAnsweringPage)
{
    const ManualHandbook book = manualHandbook();
    ASSERT_TRUE(book.failure.isEmpty()) << book.failure.toStdString();
    TempFolder folder;
    standin::SearchIndex index(folder.file(QStringLiteral("index")));
    const QString kb = QStringLiteral("kb-dev");
    const QString doc = QStringLiteral("file_handbook");
    index.replaceDocument(kb, doc, standin::chunkPages(book.pages, 1600, 160));
    int first = 0;
    int topThree = 0;
    for (const ManualQuestion& q : manualQuestions()) {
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
    const auto n = static_cast<int>(manualQuestions().size());
    std::printf("development set: answering page first for %d of %d, in the top 3 for %d\n", first, n, topThree);
    EXPECT_GE(first * 10, n * 7);
    EXPECT_GE(topThree * 10, n * 9);
}

} // namespace
} // namespace kelvora::test
