/*
 * Helpers here build each piece of one fixed ExportedTurn. exportBook, exportBlock and check each
 * fill a single value, and fixedTurn puts them together. The list of checks has the same length
 * and order as the turn's blocks, so check n sits beside block n. Every book and every check
 * carries a path under the same private-looking folder.
 */
#pragma once

#include "export/answer_export.h"

// A fixed answer for the export tests: four blocks from three books (full,
// partial and no details), quotes full of Markdown's own characters, and
// checks that verified, partly matched and failed.
namespace kelvora::test {

inline Book exportBook(const char* id, const char* title, BookDetails details)
{
    Book book;
    book.id = QString::fromUtf8(id);
    book.title = QString::fromUtf8(title);
    // The path joins a fixed folder with the title, so the path of coldDamage also holds the
    // asterisks of its title.
    book.path = QStringLiteral("/home/reader/私人/") + book.title + QStringLiteral(".pdf");
    // All three books get the same 64-character fingerprint, so only their ids tell them apart.
    book.fingerprint = QString(64, QLatin1Char('c'));
    book.details = std::move(details);
    return book;
}

inline Book analects()
{
    return exportBook("book-a", "论语译注", {QStringLiteral("杨伯峻"), QStringLiteral("中华书局"), QStringLiteral("北京"), QStringLiteral("1980")});
}
// Only the publisher and the year are set, with no author and no place, which gives the
// partial-details case.
inline Book coldDamage() { return exportBook("book-b", "伤寒论 *校注*", {{}, QStringLiteral("人民卫生出版社"), {}, QStringLiteral("2005")}); }
inline Book innerCanon() { return exportBook("book-c", "黄帝内经", {}); }

inline AnswerBlock exportBlock(const QString& text, const QString& quote, const Book& book, bool extractive, const char* id)
{
    // Every source repeats the block's quote as its own text and carries the same one-entry page
    // list {76}.
    return AnswerBlock{text, quote, Source{QString::fromUtf8(id), quote, book, {76}}, extractive};
}

inline QuoteCheck check(QuoteCheck::State state, int page)
{
    QuoteCheck c;
    c.state = state;
    c.page = page;
    c.path = QStringLiteral("/home/reader/私人/checked.pdf");
    return c;
}

inline QString markdownQuote()
{
    // The lines after the first each open with a numbered item, a heading mark or a list dash, so
    // the escaping is tested at line starts as well as inline.
    return QStringLiteral("子曰：“学而时习之，不亦说乎？”\n1. 有朋自远方来\n# 不是标题\n"
                          "- 不是列表 <b>粗</b> a_b_c |x| ~~删~~ &amp; \\ `code`");
}

// CRLF line ends with an empty line between them, then a line of equals signs and a line opening
// with a plus.
inline QString blankLineQuote() { return QStringLiteral("太阳之为病，脉浮，头项强痛而恶寒。\r\n\r\n=====\n+ 一项"); }

inline ExportedTurn fixedTurn()
{
    const Book a = analects();
    const Book b = coldDamage();
    const Book c = innerCanon();
    Turn turn{QStringLiteral("什么是 #仁 与 [礼]？"),
              {a, b, c},
              {exportBlock(QStringLiteral("仁是爱人；礼是 *节制*。"), markdownQuote(), a, false, "S1"),
               exportBlock(blankLineQuote(), blankLineQuote(), b, true, "S2"),
               exportBlock(QStringLiteral("阴阳者，天地之道也。"), QStringLiteral("阴阳者，天地之道也，万物之纲纪。"), c, false, "S3"),
               exportBlock(QStringLiteral("仁者爱人。"), QStringLiteral("樊迟问仁。子曰：“爱人。”"), a, false, "S4")},
              QStringLiteral("已删除 1 条未通过核对的解读。")};
    turn.costOperation = QStringLiteral("qa-1");
    // Checks pair with blocks S1 to S4: Verified at 77, Partial at 12, NotFound at 5, Verified at
    // 78.
    return ExportedTurn{turn,
                        {},
                        {check(QuoteCheck::State::Verified, 77), check(QuoteCheck::State::Partial, 12),
                         check(QuoteCheck::State::NotFound, 5), check(QuoteCheck::State::Verified, 78)}};
}

} // namespace kelvora::test
