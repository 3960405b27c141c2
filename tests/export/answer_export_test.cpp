/*
 * Checks how answered turns become Markdown and HTML, how cited books are numbered and written as
 * reference entries, and how titles and quotes are escaped, marked or joined. Most checks go
 * through rendered(), which parses the Markdown with QTextDocument, so assertions are on what a
 * reader sees rather than on the escaped source. AnswerExport::build takes the exported turns plus
 * the shelf's books and numbers references across all turns. Citations in a later turn therefore
 * depend on earlier ones. Book and turn data come from export_turns.h.
 */
#include "core/title_marks.h"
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
    // KELVORA_EXPORT_FIXTURES is a folder path supplied to the build; the file is read as UTF-8.
    QFile file(QStringLiteral(KELVORA_EXPORT_FIXTURES "/") + QString::fromUtf8(name));
    // An unreadable file yields an empty string, which the caller rejects before comparing.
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
    // The separators become plain '\n' so expectations can be written with ordinary line breaks.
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
    // Indentation and blank lines are not compared, because Markdown drops both when rendering;
    // only each line's visible text must survive.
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
    // With an empty shelf, only the turn's own copies of its books supply details.
    const QString markdown = AnswerExport::build({fixedTurn()}, {}).markdown();
    // This is a whole-file comparison, so any change to headings, spacing or entry format needs
    // fixed_turn.md updated too.
    EXPECT_EQ(markdown, expected);
    // Nothing of the user's disk (the books' paths, the checked files) or of the account.
    EXPECT_FALSE(markdown.contains(QStringLiteral("/home/reader")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("私人")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("qa-1")));
}

TEST(AnswerExport, QuotesRenderAsWritten)
{
    // Each quote holds text that Markdown would otherwise read as syntax. This includes
    // ordered-list starts such as "2015." and "3)", nested quote markers, indentation, bullets,
    // pipes, an HTML comment, links, images, emphasis, code, strike, entities, a thematic break, a
    // setext underline, and a trailing backslash that would force a hard break.
    const QStringList quotes{
        markdownQuote(),
        blankLineQuote(),
        QStringLiteral("2015. 一个年份开头\n3) 右括号\n> 引号中的引号\n   缩进的行\n* 星号 + 加号 | 竖线 | \n<!-- 注释 -->"),
        QStringLiteral("[链接](http://example.com) ![图](x.png) **粗** __粗__ `码` ~删~ &lt; &#42; \\*\n---\n==="),
        QStringLiteral("行尾反斜杠\\\n下一行"),
    };
    for (const QString& quote : quotes) {
        // Each quote is prefixed line by line with "> " and rendered, and its shown lines must
        // equal the quote's own.
        const QString shown = rendered(markdown::paragraphLines(quote, QStringLiteral("> ")).join(u'\n'));
        EXPECT_EQ(shownLines(shown), shownLines(quote)) << quote.toStdString() << "\n---\n" << shown.toStdString();
    }
    // The whole export too: each quote of the fixed turn shows line for line.
    const QString shown = rendered(AnswerExport::build({fixedTurn()}, {}).markdown());
    for (const AnswerBlock& block : fixedTurn().turn.blocks) {
        // The quote's lines must appear together, and in order, in the whole rendered export.
        EXPECT_TRUE(shown.contains(shownLines(block.quote).join(u'\n'))) << block.quote.toStdString();
    }
    // The question keeps its '#' and brackets as text rather than becoming a heading or a link.
    EXPECT_TRUE(shown.contains(QStringLiteral("什么是 #仁 与 [礼]？")));
    // The asterisks in this title are escaped, so they show as written instead of making italics.
    EXPECT_TRUE(shown.contains(QStringLiteral("[2] 伤寒论 *校注*[M]. [出版地不详]: 人民卫生出版社, 2005: 12.")));
    // The mark "[1]77" is the reference number followed by the verified page.
    EXPECT_TRUE(shown.contains(QStringLiteral("出处：《论语译注》，第 77 页 [1]77")));
}

TEST(ReferenceList, EntriesMarkAMissingPlaceOrPublisherAndLeaveOutTheRest)
{
    const struct {
        const char* title;
        // BookDetails is filled in the order author, publisher, place, year, then optionally the
        // work's own title.
        BookDetails details;
        QList<int> pages;
        const char* entry;
    } cases[] = {
        {"论语译注", {"杨伯峻", "中华书局", "北京", "1980"}, {77, 12, 78, 77, 13, 14, 200}, "[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980: 12-14, 77-78, 200."},
        {"论语译注", {"杨伯峻", "中华书局", "北京", "1980"}, {}, "[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980."},
        {"史记", {"司马迁", "中华书局", {}, "1959"}, {25}, "[1] 司马迁. 史记[M]. [出版地不详]: 中华书局, 1959: 25."},
        {"史记", {"司马迁", {}, "北京", "1959"}, {25}, "[1] 司马迁. 史记[M]. 北京: [出版者不详], 1959: 25."},
        {"论语译注", {"杨伯峻", {}, {}, {}}, {5}, "[1] 杨伯峻. 论语译注[M]. [出版地不详: 出版者不详]: 5."},
        {"论语译注", {{}, "中华书局", {}, {}}, {5}, "[1] 论语译注[M]. [出版地不详]: 中华书局: 5."},
        {"论语译注", {{}, {}, "北京", {}}, {}, "[1] 论语译注[M]. 北京: [出版者不详]."},
        {"论语译注", {{}, {}, {}, "1980"}, {5}, "[1] 论语译注[M]. [出版地不详: 出版者不详], 1980: 5."},
        {"论语译注", {{}, "中华书局", "北京", "[1980]"}, {}, "[1] 论语译注[M]. 北京: 中华书局, [1980]."},
        {"论语译注", {}, {}, "[1] 论语译注[M]. [出版地不详: 出版者不详]."},
        // A Chinese title makes the work Chinese, whoever wrote it.
        {"论语译注", {"Smith J.", {}, "London", "2001"}, {3}, "[1] Smith J. 论语译注[M]. London: [出版者不详], 2001: 3."},
        // No CJK character in title or author: a work in a Western language.
        {"Science and Civilisation in China", {"Needham J.", {}, "Cambridge", "1954"}, {3},
         "[1] Needham J. Science and Civilisation in China[M]. Cambridge: [s.n.], 1954: 3."},
        {"Science and Civilisation in China", {"Needham J.", "Cambridge University Press", {}, {}}, {},
         "[1] Needham J. Science and Civilisation in China[M]. [S.l.]: Cambridge University Press."},
        {"Science and Civilisation in China", {}, {}, "[1] Science and Civilisation in China[M]. [S.l.: s.n.]."},
        {"Science and Civilisation in China", {"李约瑟", {}, {}, {}}, {}, "[1] 李约瑟. Science and Civilisation in China[M]. [出版地不详: 出版者不详]."},
        // A title stored with its marks loses them here; marks that are part of it stay.
        {"《史记》", {"司马迁", "中华书局", {}, "1959"}, {25}, "[1] 司马迁. 史记[M]. [出版地不详]: 中华书局, 1959: 25."},
        {"《论语》译注", {}, {}, "[1] 《论语》译注[M]. [出版地不详: 出版者不详]."},
        // The work's own title, from the file's metadata or the user, stands for the shelf's.
        {"lshort-zh-cn", {{}, {}, {}, {}, QStringLiteral(" 一份不太简短的 LaTeX 介绍 ")}, {13},
         "[1] 一份不太简短的 LaTeX 介绍[M]. [出版地不详: 出版者不详]: 13."},
        {"ctex-faq", {{}, {}, {}, {}, QStringLiteral("CTeX FAQ")}, {}, "[1] CTeX FAQ[M]. [S.l.: s.n.]."},
    };
    // Worked through the first row: pages 77, 12, 78, 77, 13, 14, 200 are sorted, the repeated 77
    // is dropped, and runs are joined, giving "12-14, 77-78, 200". A missing place or publisher
    // becomes a bracketed placeholder, and when both are missing they share one bracket. A missing
    // year or an empty page list simply leaves its part out, and a year stored as "[1980]" is
    // printed as stored.
    for (const auto& c : cases) {
        // Starting each row from analects() means only the title and details vary between rows.
        Book book = analects();
        book.title = QString::fromUtf8(c.title);
        book.details = c.details;
        EXPECT_EQ(ReferenceList::entry(1, book, c.pages), QString::fromUtf8(c.entry)) << c.entry;
    }
}

TEST(ReferenceList, NumbersBooksInOrderOfFirstCitation)
{
    ReferenceList list;
    // A number is handed out at a book's first citation and reused afterwards; a page of 0 means
    // no page was given.
    EXPECT_EQ(list.cite(innerCanon(), 0), 1);
    EXPECT_EQ(list.cite(analects(), 9), 2);
    EXPECT_EQ(list.cite(innerCanon(), 4), 1);
    EXPECT_EQ(list.cite(coldDamage(), 12), 3);
    EXPECT_EQ(list.cite(analects(), 0), 2);
    // A work cited more than once: its pages follow its number in the text, its entry names none.
    EXPECT_EQ(list.entries(), (QStringList{QStringLiteral("[1] 黄帝内经[M]. [出版地不详: 出版者不详]."),
                                           QStringLiteral("[2] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980."),
                                           QStringLiteral("[3] 伤寒论 *校注*[M]. [出版地不详]: 人民卫生出版社, 2005: 12.")}));
    // innerCanon and analects were each cited twice, once without a page, so their entries list no
    // pages. coldDamage was cited once, so its page 12 goes into its entry.
    const struct {
        int number;
        int page;
        const char* mark;
    } marks[] = {{1, 4, "[1]4"}, {1, 0, "[1]"}, {2, 9, "[2]9"}, {2, 0, "[2]"}, {3, 12, "[3]"}, {3, 0, "[3]"}};
    // Marks follow the same split. A book cited several times carries its page in the mark
    // ("[1]4"), and page 0 gives the bare number. The once-cited book stays "[3]" even when a page
    // is passed.
    for (const auto& m : marks) EXPECT_EQ(list.mark(m.number, m.page), QString::fromUtf8(m.mark)) << m.mark;
}

TEST(AnswerExport, AConversationShowsFollowUpsWithTheirQueriesAndOneReferenceList)
{
    const ExportedTurn first = fixedTurn();
    // A Turn is built from the question, its books, its answer blocks and a note.
    Turn later{QStringLiteral("那么“礼”呢？"), {analects()},
               {exportBlock(QStringLiteral("礼以节制为要。"), QStringLiteral("礼之用，和为贵。"), analects(), false, "S1"),
                exportBlock(QStringLiteral("经中论阴阳。"), QStringLiteral("阴阳者，万物之能始也。"), innerCanon(), false, "S2")},
               {}};
    // ExportedTurn adds the text the turn was searched with and one check per block, in block
    // order.
    const ExportedTurn followUp{later, QStringLiteral("论语 中 礼 的 含义"),
                                {check(QuoteCheck::State::Verified, 8), check(QuoteCheck::State::Verified, 40)}};
    // The shelf has details the turns' copies did not: the shelf's are used.
    Book canon = innerCanon();
    canon.details.author = QStringLiteral("佚名");
    // The second argument is the shelf. Its copy of innerCanon, with author 佚名, replaces the
    // details carried inside the turns.
    const AnswerExport exported = AnswerExport::build({first, followUp}, {canon});

    ASSERT_EQ(exported.sections.size(), 2);
    EXPECT_FALSE(exported.sections[0].followUp);
    EXPECT_TRUE(exported.sections[1].followUp);
    // Numbering runs across the whole conversation: analects keeps number 1 from the first turn,
    // and innerCanon keeps 3.
    EXPECT_EQ(exported.sections[1].blocks[0].reference, 1);
    EXPECT_EQ(exported.sections[1].blocks[1].reference, 3);
    // Both books are cited more than once over the two turns, so the verified pages 8 and 40 go
    // into the marks.
    EXPECT_EQ(exported.sections[1].blocks[0].citation, QStringLiteral("[1]8"));
    EXPECT_EQ(exported.sections[1].blocks[1].citation, QStringLiteral("[3]40"));
    EXPECT_EQ(exported.sections[0].blocks[2].citation, QStringLiteral("[3]"));   // its page was not verified
    EXPECT_EQ(exported.sections[0].blocks[1].citation, QStringLiteral("[2]"));   // cited once: the page is in its entry
    EXPECT_EQ(exported.references,
              (QStringList{QStringLiteral("[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980."),
                           QStringLiteral("[2] 伤寒论 *校注*[M]. [出版地不详]: 人民卫生出版社, 2005: 12."),
                           QStringLiteral("[3] 佚名. 黄帝内经[M]. [出版地不详: 出版者不详].")}));

    const QString markdown = exported.markdown();
    const qsizetype firstHeading = markdown.indexOf(QStringLiteral("# 什么是"));
    // The follow-up section opens with a "## 追问：" heading, then the search text after "检索为：", and
    // its block numbers restart at "### 1".
    const qsizetype followHeading = markdown.indexOf(QStringLiteral("\n## 追问：那么“礼”呢？\n\n检索为：论语 中 礼 的 含义\n\n### 1\n\n礼以节制为要。"));
    const qsizetype references = markdown.indexOf(QStringLiteral("## 参考文献"));
    EXPECT_EQ(firstHeading, 0);
    EXPECT_GT(followHeading, firstHeading);
    EXPECT_GT(references, followHeading);
    // One reference list closes the whole conversation, not one list per turn.
    EXPECT_EQ(markdown.count(QStringLiteral("## 参考文献")), 1);
    EXPECT_EQ(markdown.count(QStringLiteral("检索为：")), 1);   // the first question was searched as asked
}

TEST(AnswerExport, AnAnswerWithoutBlocksHasItsQuestionAndNoteOnly)
{
    const Turn empty{QStringLiteral("问题"), {}, {}, QStringLiteral("所选书中没有找到相关内容。")};
    const QString markdown = AnswerExport::build({ExportedTurn{empty, {}, {}}}, {}).markdown();
    // With no blocks and no books, the output is only the heading and the note after "说明：", with
    // no reference list.
    EXPECT_EQ(markdown, QStringLiteral("# 问题\n\n说明：所选书中没有找到相关内容。\n"));
}

TEST(AnswerExport, ATitleStoredInItsMarksIsShownInOnePair)
{
    const struct {
        const char* stored;
        const char* source;      // the block's source line, as the PDF shows it
        const char* reference;
    } cases[] = {
        {"《史记》", "出处：《史记》，第 25 页 [1]", "[1] 司马迁. 史记[M]. [出版地不详]: 中华书局, 1959: 25."},
        {" 《 史记 》 ", "出处：《史记》，第 25 页 [1]", "[1] 司马迁. 史记[M]. [出版地不详]: 中华书局, 1959: 25."},
        {"史记", "出处：《史记》，第 25 页 [1]", "[1] 司马迁. 史记[M]. [出版地不详]: 中华书局, 1959: 25."},
        {"《论语》译注", "出处：《〈论语〉译注》，第 25 页 [1]", "[1] 司马迁. 《论语》译注[M]. [出版地不详]: 中华书局, 1959: 25."},
    };
    // Each row stores the title differently. The source line must always show it in exactly one
    // pair of 《》, with marks inside the title turned into 〈〉, while the entry shows it without the
    // outer pair.
    for (const auto& c : cases) {
        // exportBook's third argument fills author, publisher, place and year; the place is left
        // empty here.
        const Book book = exportBook("book-s", c.stored, {QStringLiteral("司马迁"), QStringLiteral("中华书局"), {}, QStringLiteral("1959")});
        const Turn turn{QStringLiteral("问"), {book}, {exportBlock(QStringLiteral("解"), QStringLiteral("引"), book, false, "S1")}, {}};
        // A verified check on page 25 puts the page into the source line and, because the book is
        // cited once, into the entry as well.
        const AnswerExport exported = AnswerExport::build({ExportedTurn{turn, {}, {check(QuoteCheck::State::Verified, 25)}}}, {});
        EXPECT_EQ(exported.references, QStringList{QString::fromUtf8(c.reference)}) << c.stored;
        QTextDocument document;
        // The HTML is checked through QTextDocument's plain text, just as the Markdown is checked
        // through rendered().
        document.setHtml(exported.html());
        EXPECT_TRUE(document.toPlainText().contains(QString::fromUtf8(c.source))) << c.stored;
        EXPECT_TRUE(rendered(exported.markdown()).contains(QString::fromUtf8(c.source))) << c.stored;
    }
}

TEST(AnswerExport, ABookCitedSeveralTimesHasItsPagesInTheTextOnly)
{
    // The same book on pages 12, 14 and 77, once without a verified page.
    const Book book = analects();
    const Turn turn{QStringLiteral("问"), {book},
                    {exportBlock(QStringLiteral("一"), QStringLiteral("甲"), book, false, "S1"),
                     exportBlock(QStringLiteral("二"), QStringLiteral("乙"), book, false, "S2"),
                     exportBlock(QStringLiteral("三"), QStringLiteral("丙"), book, false, "S3"),
                     exportBlock(QStringLiteral("四"), QStringLiteral("丁"), book, false, "S4")},
                    {}};
    // Checks pair with blocks by position. Verified gives "第 N 页", Partial adds "（部分相符）", and
    // NotFound drops the page, so page 30 shows nowhere.
    const AnswerExport exported = AnswerExport::build(
        {ExportedTurn{turn, {}, {check(QuoteCheck::State::Verified, 12), check(QuoteCheck::State::Partial, 14),
                                 check(QuoteCheck::State::NotFound, 30), check(QuoteCheck::State::Verified, 77)}}},
        {});
    // Cited four times, the book's entry lists no pages.
    EXPECT_EQ(exported.references, QStringList{QStringLiteral("[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980.")});
    const QString shown = rendered(exported.markdown());
    // The '\n' after the unverified mark ensures no page number follows it.
    for (const char* line : {"出处：《论语译注》，第 12 页 [1]12", "出处：《论语译注》，第 14 页（部分相符） [1]14",
                             "出处：《论语译注》，页码未核对 [1]\n", "出处：《论语译注》，第 77 页 [1]77"}) {
        EXPECT_TRUE(shown.contains(QString::fromUtf8(line))) << line;
    }
}

TEST(TitleMarks, OnePairEnclosingTheWholeTitleIsStripped)
{
    const struct {
        const char* stored;
        const char* bare;
        const char* inMarks;
    } cases[] = {
        {"《史记》", "史记", "《史记》"},
        {"史记", "史记", "《史记》"},
        {" 《史记》 ", "史记", "《史记》"},
        {"《《史记》》", "《史记》", "《〈史记〉》"},             // one pair only
        {"《论语》《孟子》", "《论语》《孟子》", "《〈论语〉〈孟子〉》"},   // two titles, no enclosing pair
        {"《论语》译注", "《论语》译注", "《〈论语〉译注》"},
        {"《〈论语〉译注》", "〈论语〉译注", "《〈论语〉译注》"},
        {"《 》", "《 》", "《〈 〉》"},                          // nothing inside: kept as stored
    };
    for (const auto& c : cases) {
        // bareTitle trims the title and removes an outer pair only when the first 《 is closed by
        // the final 》 and something is inside. titleInMarks wraps that bare title in 《》 and turns
        // any 《》 within it into 〈〉.
        EXPECT_EQ(bareTitle(QString::fromUtf8(c.stored)), QString::fromUtf8(c.bare)) << c.stored;
        EXPECT_EQ(titleInMarks(QString::fromUtf8(c.stored)), QString::fromUtf8(c.inMarks)) << c.stored;
    }
}

TEST(AnswerExport, ABookIsCitedByItsWorksOwnTitle)
{
    // The shelf shows the file's name; the details hold the title the file's metadata gave.
    const Book book = exportBook("book-f", "ctex-faq", {{}, {}, {}, {}, QStringLiteral("CTeX FAQ")});
    // The source line and the entry both use the details' title "CTeX FAQ". Having no CJK
    // character, the entry takes the Western placeholders.
    const Turn turn{QStringLiteral("问"), {book}, {exportBlock(QStringLiteral("解"), QStringLiteral("引"), book, false, "S1")}, {}};
    const AnswerExport exported = AnswerExport::build({ExportedTurn{turn, {}, {check(QuoteCheck::State::Verified, 13)}}}, {});
    EXPECT_EQ(exported.references, QStringList{QStringLiteral("[1] CTeX FAQ[M]. [S.l.: s.n.]: 13.")});
    const QString shown = rendered(exported.markdown());
    EXPECT_TRUE(shown.contains(QStringLiteral("出处：《CTeX FAQ》，第 13 页 [1]"))) << shown.toStdString();
    // The file name "ctex-faq" must not appear anywhere in the rendered export.
    EXPECT_FALSE(shown.contains(QStringLiteral("ctex-faq")));
}

TEST(AnswerExport, AQuoteFlowsAsRunningTextAndVerseKeepsItsLines)
{
    const QString prose = QStringLiteral("对于中文用户，最常遇到的问题是如何在文档中正确地使用中文字体与标点，\n"
                                         "以及如何设置合适的行距和段落缩进。本节按照常见问题的顺序逐一说明，\n并给出示例。");
    const QString verse = QStringLiteral("床前明月光，\n疑是地上霜。\n举头望明月，\n低头思故乡。");
    const Book book = analects();
    const Turn turn{QStringLiteral("问"), {book},
                    {exportBlock(QStringLiteral("解"), prose, book, false, "S1"), exportBlock(QStringLiteral("诗"), verse, book, false, "S2")},
                    {}};
    // No checks are given, so neither block shows a page.
    const AnswerExport exported = AnswerExport::build({ExportedTurn{turn, {}, {}}}, {});
    const QString joined = QStringLiteral("对于中文用户，最常遇到的问题是如何在文档中正确地使用中文字体与标点，"
                                          "以及如何设置合适的行距和段落缩进。本节按照常见问题的顺序逐一说明，并给出示例。");
    // The prose's line breaks are removed without adding spaces, so the quote stored in the
    // section is one running line.
    EXPECT_EQ(exported.sections[0].blocks[0].quote, joined);
    // In the Markdown, that joined quote is written as a single "> " line.
    EXPECT_TRUE(exported.markdown().contains(QStringLiteral("\n> ") + joined + QStringLiteral("\n")));
    // The verse, unlike the prose, still renders as its four lines.
    EXPECT_TRUE(rendered(exported.markdown()).contains(QStringLiteral("床前明月光，\n疑是地上霜。\n举头望明月，\n低头思故乡。")));
    QTextDocument document;
    document.setHtml(exported.html());
    // The HTML output joins the prose the same way.
    EXPECT_TRUE(document.toPlainText().contains(joined));
}

TEST(MarkdownText, EscapesOnlyWhatMarkdownWouldChange)
{
    // Escaping is kept minimal. '-', '+', '#', '>', '=' and "1." or "3)" are escaped only at the
    // start of a line, where they would open a list, heading, quote or underline. Brackets are
    // escaped only where they could open a link, image, footnote or reference definition. '<' is
    // escaped only before a tag or comment, and '&' only before an entity. '*', '_', '`', '~', '|'
    // and '\' are always escaped.
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"lshort-zh-cn", "lshort-zh-cn"},
        {"出处：《lshort-zh-cn》，第 77 页 [1]77", "出处：《lshort-zh-cn》，第 77 页 [1]77"},
        {"[6] lshort-zh-cn[M]: 13.", "[6] lshort-zh-cn[M]: 13."},
        {"什么是 #仁 与 [礼]？", "什么是 #仁 与 [礼]？"},
        {"a - b -- c", "a - b -- c"},
        {"- 不是列表", "\\- 不是列表"},
        {"-", "\\-"},
        {"---", "\\---"},
        {"-1 度", "-1 度"},
        {"+ 一项", "\\+ 一项"},
        {"1+1=2", "1+1=2"},
        {"# 不是标题", "\\# 不是标题"},
        {"C# 程序", "C# 程序"},
        {"> 不是引用", "\\> 不是引用"},
        {"a > b", "a > b"},
        {"=====", "\\====="},
        {"1. 有朋", "1\\. 有朋"},
        {"3) 右括号", "3\\) 右括号"},
        {"3.14 与 2015年", "3.14 与 2015年"},
        {"[链接](http://example.com)", "\\[链接\\](http://example.com)"},
        {"![图](x.png)", "!\\[图\\](x.png)"},
        {"[甲][乙]", "\\[甲\\][乙]"},
        {"[注]: 见下", "\\[注\\]: 见下"},
        {"[^1] 脚注", "\\[^1\\] 脚注"},
        {"a < b", "a < b"},
        {"<b>粗</b> <!-- 注 -->", "\\<b>粗\\</b> \\<!-- 注 -->"},
        {"AT&T", "AT&T"},
        {"&amp; &#42; &#x2A;", "\\&amp; \\&#42; \\&#x2A;"},
        {"*粗* _斜_ `码` ~删~ |x| \\", "\\*粗\\* \\_斜\\_ \\`码\\` \\~删\\~ \\|x\\| \\\\"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Each row also checks, just below, that rendering the escaped text gives back the
        // original. An escape that showed up as a visible backslash would fail.
        EXPECT_EQ(markdown::escaped(text), QString::fromUtf8(c.escaped)) << c.text;
        // And whatever is escaped, it shows as written.
        EXPECT_EQ(rendered(markdown::escaped(text)).trimmed(), text) << c.text;
    }
}
