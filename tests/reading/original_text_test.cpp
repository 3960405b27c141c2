// A text book's original against a quote: the checks before it is shown and
// the part of it shown.
#include "core/errors.h"
#include "core/digests.h"
#include "quotes/original_text.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Each filler character is one UTF-16 unit, so positions in the text are exact code units.
QString filler(qsizetype size) { return QString(size, u'文'); }

TEST(TextExcerpt, ShowsFromThreeHundredBeforeTheQuoteForFifteenThousandUnits)
{
    struct Case {
        qsizetype quoteAt;
        qsizetype start;
        qsizetype end;
    };
    const QString quote = "学而时习之";
    // A quote at 20000 shows from 19700 to 34700, 300 before and 15000 units in all. At 100 the
    // start stops at 0 and the end stays at 15000. At 49990 the end stops at the text's length,
    // 50005.
    for (const Case c : {Case{100, 0, 15000}, Case{20000, 19700, 34700}, Case{49990, 49690, 50005}}) {
        QString text = filler(50000);
        text.insert(c.quoteAt, quote);
        const TextExcerpt e = excerptFor(text, quote);
        EXPECT_TRUE(e.verbatim);
        EXPECT_TRUE(e.matched);
        EXPECT_EQ(e.start, c.start) << c.quoteAt;
        EXPECT_EQ(e.end, c.end) << c.quoteAt;
        // continues is true only when the excerpt ends before the end of the text.
        EXPECT_EQ(e.continues(text), c.end < text.size());
        // The mark offsets count from the excerpt's start, not from the text's.
        EXPECT_EQ(text.mid(e.start + e.markStart, e.markLength), quote);
    }
}

TEST(TextExcerpt, AMatchOnlyAfterNormalisingShowsTheBeginningAndMarksThePassage)
{
    const QString text = "开篇。\n子曰：学而时习之，不亦说乎？有朋自远方来。";
    // The quote differs from the text only in spacing and punctuation, so it matches but not
    // verbatim. Such a match shows the text from its beginning, here all of it, and marks the
    // passage with the text's own punctuation.
    const TextExcerpt e = excerptFor(text, "学而时习之 不亦说乎!");
    EXPECT_FALSE(e.verbatim);
    EXPECT_TRUE(e.matched);
    EXPECT_EQ(e.start, 0);
    EXPECT_EQ(e.end, text.size());
    EXPECT_EQ(text.mid(e.markStart, e.markLength), "学而时习之，不亦说乎");

    const TextExcerpt none = excerptFor(text, "温故而知新");
    EXPECT_FALSE(none.matched);
    // Without a match, markStart is -1.
    EXPECT_EQ(none.markStart, -1);
}

TEST(OriginalText, TenMebibytesAreReadAndOneByteMoreIsRefused)
{
    TempFolder dir;
    // A file of exactly largestOriginalText bytes is read in full; one byte more raises a
    // UserError with the message below.
    QByteArray bytes(largestOriginalText, 'a');
    dir.write("exact.txt", bytes);
    EXPECT_EQ(await(readOriginalText(dir.file("exact.txt"), {})).size(), largestOriginalText);
    dir.write("over.txt", bytes + 'a');
    try {
        await(readOriginalText(dir.file("over.txt"), {}));
        FAIL() << "read past the limit";
    } catch (const UserError& e) {
        EXPECT_EQ(e.text(), "原文超过 10 MB，请使用本地文本编辑器打开原文件。");
    }
}

TEST(OriginalText, AnotherFileMissingFilesAndMalformedTextFailApart)
{
    TempFolder dir;
    dir.write("book.txt", "子曰：学而时习之。");
    // The digest of the file's own bytes is accepted; any other digest is refused as another file.
    const QString right = sha256HexOfFile(dir.file("book.txt"));
    EXPECT_EQ(await(readOriginalText(dir.file("book.txt"), right)), "子曰：学而时习之。");
    try {
        await(readOriginalText(dir.file("book.txt"), QString(64, 'b')));
        FAIL() << "another file accepted";
    } catch (const UserError& e) {
        EXPECT_EQ(e.text(), "本地文件与入库原书不一致，请关联原文件。");
    }
    // A missing file raises FileSystemError, a different type from the user-facing errors above.
    EXPECT_THROW(await(readOriginalText(dir.file("gone.txt"), {})), FileSystemError);
    // 0xE9 followed by the end of the file is not valid UTF-8, so reading it raises FormatError.
    dir.write("latin1.txt", "caf\xe9");
    EXPECT_THROW(await(readOriginalText(dir.file("latin1.txt"), {})), FormatError);
}

} // namespace
