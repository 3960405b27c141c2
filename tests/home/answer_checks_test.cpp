// Each block of an answer checked against its book's local original as the
// answer is shown: the outcome beside "查看原文出处", kept with the turn,
// the source opened at the page found, and the setting that turns it off.
#include "home/answer_card.h"
#include "core/digests.h"
#include "reading/source_panes.h"
#include "settings/settings_pane.h"
#include "support/pdf_fixtures.h"
#include "home_screen_fixture.h"

#include <QCheckBox>

namespace kelvora::test {
namespace {

using namespace pieces;

QString lines(const QString& text)
{
    QStringList out;
    for (qsizetype at = 0; at < text.size(); at += 20) out.append(text.mid(at, 20));
    return out.join('\n');
}

AnswerBlock blockFrom(const Book& book, const QString& text, const QString& quote, QList<qint64> pages)
{
    return AnswerBlock{text, quote, Source{"S1", quote, book, std::move(pages)}, false};
}

class AnswerChecksTest : public HomeScreenTest {
protected:
    AnswerChecksTest()
    {
        writePdfWith(dir.file("shanghan.pdf"), 8,
                     {{3, "第三页\n" + lines(A + B)}, {5, "第五页\n" + lines(C)}, {6, lines(D) + "\n第六页"},
                      {7, "第七页\n" + lines(E + "另起一行" + F)}},
                     PdfFont::UnembeddedSong);
        dir.write("piwei.txt", QString(2600, QChar(u'文')).append("脾主运化，胃主受纳。").toUtf8());
        writePdf(dir.file("other.pdf"), {"另一版本"}, PdfFont::UnembeddedSong);
        const QString pdfDigest = sha256HexOfFile(dir.file("shanghan.pdf"));
        pdf = Book{"file_a", "伤寒论", dir.file("shanghan.pdf"), Book::importedColor, pdfDigest, {}};
        text = Book{"file_b", "脾胃论", dir.file("piwei.txt"), 0xFF8A8F00, sha256HexOfFile(dir.file("piwei.txt")), {}};
        // Relinked to a file that is not the indexed one; and one whose file is gone.
        other = Book{"file_c", "小儿药证直诀", dir.file("other.pdf"), 0xFF4CAF50, pdfDigest, {}};
        gone = Book{"file_d", "金匮要略", dir.file("gone.pdf"), 0xFF7B5EA7, QString(64, 'd'), {}};
        store->books = {pdf, text, other, gone};
        turn = Turn{.question = "太阳病与脾胃",
                    .books = store->books,
                    .blocks = {blockFrom(pdf, "太阳病提纲。", A + B, {2}),
                               blockFrom(pdf, "跨页的一段。", C + D, {4}),
                               blockFrom(pdf, "部分相符的一段。", E + F + B.left(10) + C, {6}),
                               blockFrom(pdf, "书中没有的一段。", "天下没有这样的一句话在书里", {1}),
                               blockFrom(text, "脾胃分工。", "脾主运化 胃主受纳", {}),
                               blockFrom(other, "换过文件的书。", A + B, {0}),
                               blockFrom(gone, "文件已不在。", "妇人妊娠病脉证并治", {0})},
                    .note = {},
                    .costOperation = "qa-1"};
        store->history.prepend(turn);
        await(store->save());
    }

    AnswerCard* card(int number) { return find<AnswerCard>(QStringLiteral("answer-card-%1").arg(number)); }

    QStringList shownChecks()
    {
        QStringList out;
        for (int n = 1; n <= turn.blocks.size(); ++n) out << card(n)->checkText();
        return out;
    }

    bool allSettled()
    {
        if (state().checks.size() != turn.blocks.size()) return false;
        for (const QuoteCheck& c : state().checks) {
            if (!c.settled()) return false;
        }
        return true;
    }

    void waitForChecks()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return allSettled(); }, 60000));
        settle();
    }

    const QStringList expected = {"第 3 页 · 已核对",         "第 5 页 · 已核对", "第 7 页 · 部分相符",
                                  "本地原书中未找到此段",     "第 2 页 · 已核对", "本地文件与入库原书不一致",
                                  "本地文件缺失"};
    Book pdf, text, other, gone;
    Turn turn;
};

TEST_F(AnswerChecksTest, EveryBlockShowsWhereItsQuoteStandsAndHistoryKeepsIt)
{
    app->resize(1400, 2500);
    settle();
    state().openRecent(turn);
    waitForChecks();
    EXPECT_EQ(shownChecks(), expected);
    shoot("answer-checks");

    // Kept with the turn: shown again at once, and not read again while the
    // files stay as they were.
    await(store->quoteChecks.idle());
    const QList<QuoteCheck> kept = store->quoteChecks.outcomes(QuoteCheckRecord::keyFor(turn));
    ASSERT_EQ(kept.size(), turn.blocks.size());
    EXPECT_EQ(kept, state().checks);
    state().newReading();
    state().openRecent(turn);
    EXPECT_EQ(state().checks, kept);   // before any event: straight from the record
    waitForChecks();
    EXPECT_EQ(shownChecks(), expected);

    // For the picture of every state: the first block as while it runs.
    state().checks[0] = QuoteCheck{};
    Q_EMIT state().checksChanged();
    settle();
    EXPECT_EQ(card(1)->checkText(), "核对中…");
    shoot("answer-checks-all-states");
}

// A quote located on a page whose text was recognised on this computer
// says so on hover; other outcomes have nothing to add.
TEST_F(AnswerChecksTest, ACheckOnARecognisedPageSaysSoOnHover)
{
    state().openRecent(turn);
    waitForChecks();
    auto* verified = find<QLabel>("check-1");
    auto* partial = find<QLabel>("check-3");
    auto* notFound = find<QLabel>("check-4");
    EXPECT_TRUE(verified->toolTip().isEmpty());

    for (const int i : {0, 2, 3}) state().checks[i].recognised = true;
    Q_EMIT state().checksChanged();
    settle();
    const QString tip = "此页文字由本机识别，可能有个别字不同。";
    EXPECT_EQ(verified->toolTip(), tip);
    EXPECT_EQ(partial->toolTip(), tip);
    EXPECT_TRUE(notFound->toolTip().isEmpty());
    EXPECT_EQ(shownChecks(), expected);   // the labels themselves are unchanged

    state().checks[0].recognised = false;
    Q_EMIT state().checksChanged();
    settle();
    EXPECT_TRUE(verified->toolTip().isEmpty());
}

TEST_F(AnswerChecksTest, TheSourceOpensAtTheCheckedPageWithoutSearchingAgain)
{
    state().openRecent(turn);
    waitForChecks();
    app->resize(1400, 900);
    settle();
    click("source-1");
    auto* pane = find<ReaderPane>("reader-pane");
    ASSERT_TRUE(QTest::qWaitFor([pane] { return pane->location().has_value(); }, 30000));
    EXPECT_EQ(pane->location()->match, (PageMatch{3, true, false}));
    EXPECT_FALSE(pane->location()->highlights.isEmpty());

    // The page comes from the check: a check that names another page is
    // believed (nothing searched), while the file is the one checked.
    QuoteCheck named = state().checks[0];
    named.page = 4;
    ReaderPane believed(turn.blocks[0], pdf.path, {}, {}, nullptr, named);
    ASSERT_TRUE(QTest::qWaitFor([&] { return believed.location().has_value(); }, 30000));
    EXPECT_EQ(believed.location()->match.page, 4);
    named.stamp.size += 1;   // the file changed since: searched afresh
    ReaderPane searched(turn.blocks[0], pdf.path, {}, {}, nullptr, named);
    ASSERT_TRUE(QTest::qWaitFor([&] { return searched.location().has_value(); }, 30000));
    EXPECT_EQ(searched.location()->match.page, 3);
}

TEST_F(AnswerChecksTest, TurnedOffInTheSettingsNothingIsChecked)
{
    state().toggleSettings();
    settle();
    auto* box = find<QCheckBox>("auto-check");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_FALSE(store->quoteChecks.automatic());
    await(store->quoteChecks.idle());
    EXPECT_TRUE(dir.read("quote-checks.json").contains("\"automatic\":false"));
    state().toggleSettings();
    settle();

    state().openRecent(turn);
    settle();
    EXPECT_TRUE(state().checks.isEmpty());
    EXPECT_EQ(shownChecks(), QStringList(turn.blocks.size(), QString()));

    // Turned on again, the shown answer is checked at once.
    store->quoteChecks.setAutomatic(true);
    waitForChecks();
    EXPECT_EQ(shownChecks(), expected);
}

} // namespace
} // namespace kelvora::test
