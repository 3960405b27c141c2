#include "export/answer_export.h"
#include "export/markdown_text.h"
#include "export/reference_list.h"
#include "export_turns.h"

#include <QFile>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

QString fixture(const char* name)
{
    QFile file(QStringLiteral(KELVORA_EXPORT_FIXTURES "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// What a CommonMark renderer (Qt's own, md4c) shows of a Markdown text, with
// its line and paragraph separators as plain line breaks.
QString rendered(const QString& markdown)
{
    QTextDocument document;
    document.setMarkdown(markdown);
    QString text = document.toPlainText();
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// The lines a quote shows: its own lines, blanks around them gone, empty ones dropped.
QStringList shownLines(const QString& text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList out;
    for (const QString& line : unified.split(u'\n')) {
        if (!line.trimmed().isEmpty()) out.append(line.trimmed());
    }
    return out;
}

} // namespace

TEST(AnswerExport, MarkdownOfAFixedTurnIsTheExpectedFile)
{
    const QString expected = fixture("fixed_turn.md");
    ASSERT_FALSE(expected.isEmpty());
    const QString markdown = AnswerExport::build({fixedTurn()}, {}).markdown();
    EXPECT_EQ(markdown, expected);
    // Nothing of the user's disk (the books' paths, the checked files) or of the account.
    EXPECT_FALSE(markdown.contains(QStringLiteral("/home/reader")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("私人")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("qa-1")));
}

TEST(AnswerExport, QuotesRenderAsWritten)
{
    const QStringList quotes{
        markdownQuote(),
        blankLineQuote(),
        QStringLiteral("2015. 一个年份开头\n3) 右括号\n> 引号中的引号\n   缩进的行\n* 星号 + 加号 | 竖线 | \n<!-- 注释 -->"),
        QStringLiteral("[链接](http://example.com) ![图](x.png) **粗** __粗__ `码` ~删~ &lt; &#42; \\*\n---\n==="),
        QStringLiteral("行尾反斜杠\\\n下一行"),
    };
    for (const QString& quote : quotes) {
        const QString shown = rendered(markdown::paragraphLines(quote, QStringLiteral("> ")).join(u'\n'));
        EXPECT_EQ(shownLines(shown), shownLines(quote)) << quote.toStdString() << "\n---\n" << shown.toStdString();
    }
    // The whole export too: each quote of the fixed turn shows line for line.
    const QString shown = rendered(AnswerExport::build({fixedTurn()}, {}).markdown());
    for (const AnswerBlock& block : fixedTurn().turn.blocks) {
        EXPECT_TRUE(shown.contains(shownLines(block.quote).join(u'\n'))) << block.quote.toStdString();
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("什么是 #仁 与 [礼]？")));
    EXPECT_TRUE(shown.contains(QStringLiteral("[2] 伤寒论 *校注*[M]. 人民卫生出版社, 2005: 12.")));
}

TEST(ReferenceList, EntriesLeaveOutWhatIsNotKnown)
{
    const struct {
        BookDetails details;
        QList<int> pages;
        const char* entry;
    } cases[] = {
        {{"杨伯峻", "中华书局", "北京", "1980"}, {77, 12, 78, 77, 13, 14, 200}, "[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980: 12-14, 77-78, 200."},
        {{"杨伯峻", "中华书局", "北京", "1980"}, {}, "[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980."},
        {{"杨伯峻", {}, {}, {}}, {5}, "[1] 杨伯峻. 论语译注[M]: 5."},
        {{{}, "中华书局", {}, {}}, {5}, "[1] 论语译注[M]. 中华书局: 5."},
        {{{}, {}, "北京", {}}, {}, "[1] 论语译注[M]. 北京."},
        {{{}, {}, {}, "1980"}, {5}, "[1] 论语译注[M]. 1980: 5."},
        {{{}, "中华书局", {}, "1980"}, {}, "[1] 论语译注[M]. 中华书局, 1980."},
        {{"Smith J.", {}, "London", "2001"}, {3}, "[1] Smith J. 论语译注[M]. London, 2001: 3."},
        {{}, {5}, "[1] 论语译注[M]: 5."},
        {{}, {}, "[1] 论语译注[M]."},
    };
    for (const auto& c : cases) {
        Book book = analects();
        book.details = c.details;
        EXPECT_EQ(ReferenceList::entry(1, book, c.pages), QString::fromUtf8(c.entry)) << c.entry;
    }
}

TEST(ReferenceList, NumbersBooksInOrderOfFirstCitation)
{
    ReferenceList list;
    EXPECT_EQ(list.cite(innerCanon(), 0), 1);
    EXPECT_EQ(list.cite(analects(), 9), 2);
    EXPECT_EQ(list.cite(innerCanon(), 4), 1);
    EXPECT_EQ(list.cite(analects(), 0), 2);
    EXPECT_EQ(list.entries(), (QStringList{QStringLiteral("[1] 黄帝内经[M]: 4."),
                                           QStringLiteral("[2] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980: 9.")}));
}

TEST(AnswerExport, AConversationShowsFollowUpsWithTheirQueriesAndOneReferenceList)
{
    const ExportedTurn first = fixedTurn();
    Turn later{QStringLiteral("那么“礼”呢？"), {analects()},
               {exportBlock(QStringLiteral("礼以节制为要。"), QStringLiteral("礼之用，和为贵。"), analects(), false, "S1"),
                exportBlock(QStringLiteral("经中论阴阳。"), QStringLiteral("阴阳者，万物之能始也。"), innerCanon(), false, "S2")},
               {}};
    const ExportedTurn followUp{later, QStringLiteral("论语 中 礼 的 含义"),
                                {check(QuoteCheck::State::Verified, 8), check(QuoteCheck::State::Verified, 40)}};
    // The shelf has details the turns' copies did not: the shelf's are used.
    Book canon = innerCanon();
    canon.details.author = QStringLiteral("佚名");
    const AnswerExport exported = AnswerExport::build({first, followUp}, {canon});

    ASSERT_EQ(exported.sections.size(), 2);
    EXPECT_FALSE(exported.sections[0].followUp);
    EXPECT_TRUE(exported.sections[1].followUp);
    EXPECT_EQ(exported.sections[1].blocks[0].reference, 1);
    EXPECT_EQ(exported.sections[1].blocks[1].reference, 3);
    EXPECT_EQ(exported.references,
              (QStringList{QStringLiteral("[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980: 8, 77-78."),
                           QStringLiteral("[2] 伤寒论 *校注*[M]. 人民卫生出版社, 2005: 12."),
                           QStringLiteral("[3] 佚名. 黄帝内经[M]: 40.")}));

    const QString markdown = exported.markdown();
    const qsizetype firstHeading = markdown.indexOf(QStringLiteral("# 什么是"));
    const qsizetype followHeading = markdown.indexOf(QStringLiteral("\n## 追问：那么“礼”呢？\n\n检索为：论语 中 礼 的 含义\n\n### 1\n\n礼以节制为要。"));
    const qsizetype references = markdown.indexOf(QStringLiteral("## 参考文献"));
    EXPECT_EQ(firstHeading, 0);
    EXPECT_GT(followHeading, firstHeading);
    EXPECT_GT(references, followHeading);
    EXPECT_EQ(markdown.count(QStringLiteral("## 参考文献")), 1);
    EXPECT_EQ(markdown.count(QStringLiteral("检索为：")), 1);   // the first question was searched as asked
}

TEST(AnswerExport, AnAnswerWithoutBlocksHasItsQuestionAndNoteOnly)
{
    const Turn empty{QStringLiteral("问题"), {}, {}, QStringLiteral("所选书中没有找到相关内容。")};
    const QString markdown = AnswerExport::build({ExportedTurn{empty, {}, {}}}, {}).markdown();
    EXPECT_EQ(markdown, QStringLiteral("# 问题\n\n说明：所选书中没有找到相关内容。\n"));
}
