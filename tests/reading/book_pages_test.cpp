// Paging of text books and the checks made before a book is shown.
#include "core/digests.h"
#include "core/file_names.h"
#include "booktext/book_pages.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Maps each page to its length in UTF-16 code units, so a whole split compares as one list of
// sizes.
QList<qsizetype> lengths(const QStringList& pages)
{
    QList<qsizetype> out;
    for (const QString& page : pages) out.append(page.size());
    return out;
}

TEST(BookPages, TextIsCutIntoPagesOf2500CodeUnits)
{
    const QString text = QString(6000, QChar(u'书'));
    // 6000 units give 2500 + 2500 + 1000; a text of exactly 2500 stays one page.
    EXPECT_EQ(lengths(bookPages::split(text)), (QList<qsizetype>{2500, 2500, 1000}));
    EXPECT_EQ(bookPages::split(QString(2500, QChar(u'a'))).size(), 1);
    // An empty text gives one emptyBook page, never an empty list.
    EXPECT_EQ(bookPages::split(QString()), QStringList{bookPages::emptyBook});
}

TEST(BookPages, ASurrogatePairIsNeverSplit)
{
    // U+1F600 at code units 2499–2500 moves whole to page 2.
    const QString text = QString(2499, QChar(u'a')) + QString::fromUtf8("😀") + QString(10, QChar(u'b'));
    const QStringList pages = bookPages::split(text);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].size(), 2499);
    EXPECT_TRUE(pages[1].startsWith(QString::fromUtf8("😀")));
    // Moving the pair shortens page 1 by one unit but drops nothing, so the joined pages equal the
    // input.
    EXPECT_EQ(pages.join(QString()), text);
}

TEST(BookPages, PdfIsRecognisedByItsEndingInAnyCase)
{
    EXPECT_TRUE(fileNames::isPdf("/a/B.PDF"));
    EXPECT_TRUE(fileNames::isPdf("/a/b.pdf"));
    EXPECT_FALSE(fileNames::isPdf("/a/b.pdf.txt"));
    EXPECT_FALSE(fileNames::isPdf("/a/b.md"));
}

TEST(BookPages, LoadingChecksThePresenceTheVersionAndTheEncoding)
{
    TempFolder dir;
    dir.write("book.txt", QString(6000, QChar(u'文')).toUtf8());
    // Bytes 0xFF and 0xFE never occur in UTF-8, so this file must fail as unreadable.
    dir.write("broken.txt", QByteArray("abc\xff\xfe def"));
    dir.write("empty.md", QByteArray());
    // The SHA-256 of the file's own bytes is the version that must match; a different digest gives
    // otherVersion.
    const QString hash = sha256Hex(dir.read("book.txt"));

    EXPECT_EQ(await(bookPages::load(dir.file("book.txt"), hash)).size(), 3);
    EXPECT_EQ(await(bookPages::load(dir.file("book.txt"), QString())).size(), 3);
    // An empty file loads as the single emptyBook page, as an empty string does in split.
    EXPECT_EQ(await(bookPages::load(dir.file("empty.md"), QString())), QStringList{bookPages::emptyBook});
    EXPECT_EQ(failureOf(bookPages::load(dir.file("gone.txt"), QString())), bookPages::missingFile);
    EXPECT_EQ(failureOf(bookPages::load(dir.file("book.txt"), QString(64, QLatin1Char('0')))), bookPages::otherVersion);
    EXPECT_EQ(failureOf(bookPages::load(dir.file("broken.txt"), QString())), bookPages::unreadable);
    // A PDF is only checked here; the viewer reads it.
    dir.write("a.pdf", "%PDF-1.4");
    // For a PDF the result is an empty page list rather than pages of text.
    EXPECT_TRUE(await(bookPages::load(dir.file("a.pdf"), QString())).isEmpty());
}

} // namespace
