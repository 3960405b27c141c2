// Questions about a real Chinese handbook, asked as the app asks them (the
// app's import controller and question pipeline against the stand-in) and
// drawn as the home screen draws an answer.
#include "standin/manual_handbook.h"
#include "standin/standin_fixture.h"

#include "answering/reading_service.h"
#include "core/text_rules.h"
#include "home/answer_column.h"
#include "home/home_state.h"
#include "support/pdf_fixtures.h"
#include "support/screen_helpers.h"
#include "support/spin.h"
#include "ui/look.h"

#include <algorithm>

namespace kelvora::test {
namespace {

class HandbookAnswersTest : public StandinTest {};

// Three questions of the development set: the first block of each answer is
// the passage that answers it, and every block carries a short reading of
// its own passage. With KELVORA_SCREENSHOTS set, each answer is saved as the
// answer column shows it.
TEST_F(HandbookAnswersTest, TheFirstBlockIsThePassageThatAnswersAndEachHasAShortReading)
{
    const ManualHandbook handbook = manualHandbook();
    if (!handbook.failure.isEmpty()) GTEST_SKIP() << handbook.failure.toStdString();
    QStringList pages;
    for (const standin::ParsedPage& page : handbook.pages) pages << page.text;
    const QString pdf = picked.file(QStringLiteral("命令行手册.pdf"));
    writePdf(pdf, pages, PdfFont::EmbeddedHei);
    openImports();
    importFiles({pdf});
    ASSERT_EQ(store->books.size(), 1);

    look::applyToApplication();
    HomeState home(*store);
    AnswerColumn column(home, {});
    column.resize(860, 1000);
    column.show();

    const QList<ManualQuestion>& questions = manualQuestions();
    for (const int which : {0, 1, 2}) {
        const ManualQuestion& q = questions[which];
        SCOPED_TRACE(q.question);
        ReadingService reading(store->settings, store->ledger, QStringLiteral("qa-handbook-%1").arg(which));
        const QString question = QString::fromUtf8(q.question);
        const Turn turn = await(reading.ask(question, store->books, {}, [](const QString&) {}));
        ASSERT_FALSE(turn.blocks.isEmpty()) << turn.note.toStdString();

        bool answers = false;
        for (const QString& stretch : QString::fromUtf8(q.answer).split(QLatin1Char('|'))) {
            answers = answers || normalize(turn.blocks.first().quote).contains(normalize(stretch));
        }
        EXPECT_TRUE(answers) << turn.blocks.first().quote.toStdString();
        for (const AnswerBlock& block : turn.blocks) {
            EXPECT_FALSE(block.text.trimmed().isEmpty());
            EXPECT_LE(block.text.size(), 100) << block.text.toStdString();
        }

        home.openRecent(turn);
        column.render();
        ASSERT_EQ(column.cards().size(), turn.blocks.size());
        // Each quote is checked against the handbook's own pages as it is shown.
        EXPECT_TRUE(spinUntil([&] {
            return std::all_of(turn.blocks.begin(), turn.blocks.end(),
                               [&](const AnswerBlock& block) { return home.checkFor(block).has_value(); });
        }, 60000));
        settleEvents();
        saveScreenshot(&column, QStringLiteral("handbook-answer-%1").arg(which + 1));
    }
}

} // namespace
} // namespace kelvora::test
