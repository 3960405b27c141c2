#include "core/errors.h"
#include "core/files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::TempFolder;

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporary)
{
    TempFolder dir;
    dir.write("a.json", "old");
    files::writeAtomically(dir.file("a.json"), dir.file("a.tmp"), "new");
    EXPECT_EQ(dir.read("a.json"), "new");
    EXPECT_EQ(dir.entries(), QStringList{"a.json"});
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFile)
{
    TempFolder dir;
    dir.write("a.json", "old");
    // The temporary name is taken by a folder, so the write cannot start.
    QDir(dir.path()).mkdir("a.tmp");
    EXPECT_THROW(files::writeAtomically(dir.file("a.json"), dir.file("a.tmp"), "new"), FileSystemError);
    EXPECT_EQ(dir.read("a.json"), "old");
}

TEST(AtomicWrite, AFailedRenameRemovesTheTemporary)
{
    TempFolder dir;
    // The target is a non-empty folder: rename fails after the temporary was written.
    dir.write("a.json/inside", "x");
    EXPECT_THROW(files::writeAtomically(dir.file("a.json"), dir.file("a.tmp"), "new"), FileSystemError);
    EXPECT_FALSE(dir.exists("a.tmp"));
}

TEST(Files, FoldersUnderARegularFileCannotBeMade)
{
    TempFolder dir;
    dir.write("plain", "x");
    EXPECT_THROW(files::ensureDirectory(dir.file("plain/sub/deeper")), FileSystemError);
    files::ensureDirectory(dir.file("a/b/c"));
    EXPECT_TRUE(dir.exists("a/b/c"));
}

TEST(Files, CopyToNewFileNeverReplacesAFile)
{
    TempFolder dir;
    dir.write("from", "content");
    dir.write("to", "precious");
    EXPECT_THROW(files::copyToNewFile(dir.file("from"), dir.file("to")), FileSystemError);
    EXPECT_EQ(dir.read("to"), "precious");
    files::copyToNewFile(dir.file("from"), dir.file("copy"));
    EXPECT_EQ(dir.read("copy"), "content");
}

TEST(Files, CopyOfAMissingFileLeavesNothing)
{
    TempFolder dir;
    EXPECT_THROW(files::copyToNewFile(dir.file("missing"), dir.file("copy")), FileSystemError);
    EXPECT_FALSE(dir.exists("copy"));
}

TEST(AtomicWrite, PiecesAreWrittenInOrderBeyondOneWritevBatch)
{
    TempFolder dir;
    QList<QByteArray> pieces;
    QByteArray joined;
    for (int i = 0; i < 3000; ++i) {   // more than IOV_MAX (1024) pieces, some empty
        const QByteArray piece = i % 7 == 0 ? QByteArray() : QByteArray::number(i) + ',';
        pieces.append(piece);
        joined += piece;
    }
    files::writeAtomically(dir.file("f.json"), dir.file("f.tmp"), pieces);
    EXPECT_EQ(dir.read("f.json"), joined);
    EXPECT_EQ(dir.entries(), QStringList{"f.json"});
}
