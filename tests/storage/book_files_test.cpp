/*
 * Tests BookFiles::retain. It copies a picked file to "<book directory>/<sha256 of the
 * content>/<last name segment>" and returns the copy's path. Given an expected digest, it checks
 * the source before writing anything. An existing copy is checked against its folder's digest and
 * reused without being rewritten. It fails with a notice or a FileSystemError when the source
 * changed, a stored copy was changed, the content changes during the copy, a folder or copy is a
 * link, or the file system refuses. Two retains of one file that run together end with a single
 * copy.
 */
#include "core/clock.h"
#include "core/digests.h"
#include "core/errors.h"
#include "storage/book_files.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::failureOf;
using kelvora::test::TempFolder;


TEST(BookFiles, RetainsUnderTheDigestAndFindsTheCopyTheSecondTime)
{
    TempFolder dir;
    dir.write("picked/论语.pdf", "content of the book");
    const QString digest = sha256Hex("content of the book");
    BookFiles keeper(dir.file("books"));

    // An empty expected digest skips the check against a known digest.
    const QString copy = await(keeper.retain(dir.file("picked/论语.pdf"), QString()));
    EXPECT_EQ(copy, dir.file("books/" + digest + "/论语.pdf"));
    EXPECT_EQ(dir.read("books/" + digest + "/论语.pdf"), "content of the book");

    const QDateTime firstWrite = QFileInfo(copy).lastModified();
    // The second call passes the digest and gets the same path back. The unchanged modification
    // time shows nothing was rewritten.
    EXPECT_EQ(await(keeper.retain(dir.file("picked/论语.pdf"), digest)), copy);
    EXPECT_EQ(QFileInfo(copy).lastModified(), firstWrite);
    EXPECT_EQ(dir.entries("books/" + digest), QStringList{"论语.pdf"});
}

TEST(BookFiles, SameNameDifferentContentAndSameContentDifferentNames)
{
    TempFolder dir;
    dir.write("a/book.txt", "one");
    dir.write("b/book.txt", "two");
    dir.write("c/other.txt", "one");
    BookFiles keeper(dir.file("books"));
    await(keeper.retain(dir.file("a/book.txt"), {}));
    await(keeper.retain(dir.file("b/book.txt"), {}));
    await(keeper.retain(dir.file("c/other.txt"), {}));
    EXPECT_EQ(dir.entries("books").size(), 2);
    // Copies with the same content share one digest folder under their own names, while different
    // content gets its own folder; that makes two folders.
    EXPECT_EQ(dir.entries("books/" + sha256Hex("one")), (QStringList{"book.txt", "other.txt"}));
    EXPECT_EQ(dir.entries("books/" + sha256Hex("two")), QStringList{"book.txt"});
}

TEST(BookFiles, BackslashPathsKeepOnlyTheLastSegment)
{
    TempFolder dir;
    // On this file system the backslashes are just part of a single file name. retain keeps only
    // the text after the last backslash.
    dir.write("C:\\Users\\读者\\书.md", "text");
    BookFiles keeper(dir.file("books"));
    const QString copy = await(keeper.retain(dir.file("C:\\Users\\读者\\书.md"), {}));
    EXPECT_EQ(copy, dir.file("books/" + sha256Hex("text") + "/书.md"));
}

TEST(BookFiles, AnExpectedDigestOfAnotherFileWritesNothing)
{
    TempFolder dir;
    dir.write("a.txt", "actual");
    BookFiles keeper(dir.file("books"));
    // The mismatch is found before anything is written: not even the book directory gets created.
    EXPECT_EQ(failureOf(keeper.retain(dir.file("a.txt"), sha256Hex("other"))), "原书内容已改变，请重新选择文件。");
    EXPECT_FALSE(dir.exists("books"));
}

TEST(BookFiles, AChangedCopyIsReportedAndLeftInPlace)
{
    TempFolder dir;
    dir.write("a.txt", "original");
    BookFiles keeper(dir.file("books"));
    const QString copy = await(keeper.retain(dir.file("a.txt"), {}));
    dir.write("books/" + sha256Hex("original") + "/a.txt", "tampered");
    // The stored copy no longer matches its folder's digest, so retain reports it and leaves the
    // changed copy as it is.
    EXPECT_EQ(failureOf(keeper.retain(dir.file("a.txt"), {})), "书库中的书籍副本已改变，请先恢复原书副本。");
    EXPECT_EQ(dir.read("books/" + sha256Hex("original") + "/a.txt"), "tampered");
}

TEST(BookFiles, FileSystemFailuresPassOnAndLeaveNoTemporary)
{
    TempFolder dir;
    dir.write("a.txt", "content");
    EXPECT_THROW(await(BookFiles(dir.file("books")).retain(dir.file("missing.txt"), {})), FileSystemError);

    // The book directory lies under a regular file: its digest folder cannot be made.
    dir.write("blocker", "x");
    EXPECT_THROW(await(BookFiles(dir.file("blocker/books")).retain(dir.file("a.txt"), {})), FileSystemError);

    // The target name is taken by a folder: it cannot be checked, nothing is copied.
    const QString digestFolder = "books/" + sha256Hex("content");
    // A folder stands at the copy's name, so the copy can be neither checked nor written.
    dir.write(digestFolder + "/a.txt/inside", "x");
    EXPECT_THROW(await(BookFiles(dir.file("books")).retain(dir.file("a.txt"), {})), FileSystemError);
    // Only the blocking folder remains, and no temporary file is left beside it.
    EXPECT_EQ(dir.entries(digestFolder), QStringList{"a.txt"});
}

TEST(BookFiles, AFileThatChangesDuringTheCopyIsRejectedAndTheTemporaryRemoved)
{
    // The kernel gives a new UUID on every read: the copy never matches the digest.
    TempFolder dir;
    BookFiles keeper(dir.file("books"));
    EXPECT_EQ(failureOf(keeper.retain(QStringLiteral("/proc/sys/kernel/random/uuid"), {})),
              "复制期间文件发生变化，请重新选择。");
    // Any digest folder that was made is left empty: the rejected temporary file is removed.
    for (const QString& folder : dir.entries("books")) EXPECT_EQ(dir.entries("books/" + folder), QStringList{});
}

TEST(BookFiles, ConcurrentRetainsOfTheSameFileAgree)
{
    TempFolder dir;
    // A 4 MiB file makes the two copies take long enough to overlap.
    kelvora::test::writeNoise(dir.file("big.pdf"), 4 << 20, 7);
    BookFiles keeper(dir.file("books"));
    auto first = keeper.retain(dir.file("big.pdf"), {});
    auto second = keeper.retain(dir.file("big.pdf"), {});
    const QString a = await(std::move(first));
    const QString b = await(std::move(second));
    EXPECT_EQ(a, b);
    // The digest folder's path is made relative to the temp folder. It must hold just one file,
    // with no leftover temporary.
    EXPECT_EQ(dir.entries(QFileInfo(a).absolutePath().mid(dir.path().size() + 1)), QStringList{"big.pdf"});
    EXPECT_EQ(sha256HexOfFile(a), sha256HexOfFile(dir.file("big.pdf")));
}

TEST(BookFiles, RetainsRacingForTheSameTemporaryNameAllSucceed)
{
    // A clock that stands still gives every retain the same first temporary
    // name, so each pair below races for it.
    ManualClock frozen(Timestamp::utc(1'700'000'000'000'000));
    ScopedClock useFrozen(frozen);
    TempFolder dir;
    dir.write("picked.txt", QByteArray(64 << 10, 'k'));
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // A new book directory for each round makes every round race again from empty; 200 rounds
        // make the race likely to happen.
        BookFiles keeper(dir.file(QStringLiteral("books-%1").arg(round)));
        auto first = keeper.retain(dir.file("picked.txt"), {});
        auto second = keeper.retain(dir.file("picked.txt"), {});
        const QString a = await(std::move(first));
        const QString b = await(std::move(second));
        EXPECT_EQ(a, b);
        EXPECT_EQ(dir.entries(QFileInfo(a).absolutePath().mid(dir.path().size() + 1)), QStringList{"picked.txt"});
    }
}

TEST(BookFiles, ADigestFolderOrCopyThatIsALinkIsRefused)
{
    const QString refused = "书库中的书籍位置是一个指向别处的链接，已拒绝使用，请检查书库文件夹。";
    TempFolder dir;
    dir.write("picked.txt", "content");
    dir.write("elsewhere/picked.txt", "content");
    const QString digest = sha256Hex("content");

    QDir(dir.path()).mkpath("linked-folder");
    // The digest folder itself is a link to another folder, so it is refused.
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("linked-folder/" + digest)));
    EXPECT_EQ(failureOf(BookFiles(dir.file("linked-folder")).retain(dir.file("picked.txt"), {})), refused);

    QDir(dir.path()).mkpath("linked-copy/" + digest);
    // The copy is a link to a file with the same content; it is refused even though the digest
    // would match.
    ASSERT_TRUE(QFile::link(dir.file("elsewhere/picked.txt"), dir.file("linked-copy/" + digest + "/picked.txt")));
    EXPECT_EQ(failureOf(BookFiles(dir.file("linked-copy")).retain(dir.file("picked.txt"), {})), refused);

    // A dangling link at the copy's name is refused too, and nothing is made through it.
    QDir(dir.path()).mkpath("dangling/" + digest);
    ASSERT_TRUE(QFile::link(dir.file("nowhere/picked.txt"), dir.file("dangling/" + digest + "/picked.txt")));
    EXPECT_EQ(failureOf(BookFiles(dir.file("dangling")).retain(dir.file("picked.txt"), {})), refused);
    // Nothing was created through the dangling link, and the file the other links point at is
    // unchanged.
    EXPECT_FALSE(dir.exists("nowhere"));
    EXPECT_EQ(dir.read("elsewhere/picked.txt"), "content");
}
