/*
 * Exercises the files helpers. writeAtomically writes to a given temporary name and then renames
 * it over the target, and the tests check the failure paths: the old content survives and the
 * temporary is removed. A link at the temporary name is replaced rather than followed, and more
 * than IOV_MAX pieces are written in order. An optional ReplacedFile keeps the displaced file open
 * until it is released. The tests also check that copyToNewFile refuses an existing target, that
 * copyToFreshFile steps through caller-built numbered names until one is free, and that
 * ensureDirectory creates nested folders.
 */
#include "core/errors.h"
#include "core/files.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::TempFolder;

namespace {

// How many of this process's descriptors refer to a file whose name is gone.
int unlinkedFilesHeld()
{
    int count = 0;
    // Each entry in /proc/self/fd is a link to what the descriptor holds, and Linux appends "
    // (deleted)" to a file whose last name is gone. QDir::System is included so that links whose
    // target no longer exists are still listed.
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        if (entry.symLinkTarget().endsWith(QLatin1String(" (deleted)"))) ++count;
    }
    return count;
}

} // namespace

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporary)
{
    TempFolder dir;
    dir.write("a.json", "old");
    files::writeAtomically(dir.file("a.json"), dir.file("a.tmp"), "new");
    EXPECT_EQ(dir.read("a.json"), "new");
    // Only a.json is listed, which shows the temporary name was consumed by the rename.
    EXPECT_EQ(dir.entries(), QStringList{"a.json"});
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFile)
{
    TempFolder dir;
    dir.write("a.json", "old");
    // The temporary name is taken by a folder, so the write cannot start.
    QDir(dir.path()).mkdir("a.tmp");
    // The target must still read "old" afterwards, because nothing may touch it before the
    // temporary is fully written.
    EXPECT_THROW(files::writeAtomically(dir.file("a.json"), dir.file("a.tmp"), "new"), FileSystemError);
    EXPECT_EQ(dir.read("a.json"), "old");
}

TEST(AtomicWrite, AFailedRenameRemovesTheTemporary)
{
    TempFolder dir;
    // The target is a non-empty folder: rename fails after the temporary was written.
    dir.write("a.json/inside", "x");
    // rename cannot replace a non-empty folder, so this reaches the cleanup path after the
    // temporary was already written.
    EXPECT_THROW(files::writeAtomically(dir.file("a.json"), dir.file("a.tmp"), "new"), FileSystemError);
    EXPECT_FALSE(dir.exists("a.tmp"));
}

TEST(Files, FoldersUnderARegularFileCannotBeMade)
{
    TempFolder dir;
    dir.write("plain", "x");
    // A regular file named "plain" blocks the whole chain under it, while a fresh three-level path
    // is created in one call.
    EXPECT_THROW(files::ensureDirectory(dir.file("plain/sub/deeper")), FileSystemError);
    files::ensureDirectory(dir.file("a/b/c"));
    EXPECT_TRUE(dir.exists("a/b/c"));
}

TEST(Files, CopyToNewFileNeverReplacesAFile)
{
    TempFolder dir;
    dir.write("from", "content");
    dir.write("to", "precious");
    // The target already exists, so the copy must throw and leave "precious" in place.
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
        // Piece i is "i," except every seventh one (0, 7, 14, …), which is empty; that makes 429
        // of the 3000 pieces empty, and a misordered batch shows up as misplaced numbers in
        // joined.
        const QByteArray piece = i % 7 == 0 ? QByteArray() : QByteArray::number(i) + ',';
        pieces.append(piece);
        joined += piece;
    }
    files::writeAtomically(dir.file("f.json"), dir.file("f.tmp"), pieces);
    EXPECT_EQ(dir.read("f.json"), joined);
    EXPECT_EQ(dir.entries(), QStringList{"f.json"});
}

TEST(AtomicWrite, ALinkAtTheTemporaryNameIsReplacedNeverFollowed)
{
    TempFolder dir;
    dir.write("elsewhere/victim.txt", "victim");
    dir.write("library.json", "old");
    // library.tmp is a symbolic link into another folder, so writing through it would overwrite
    // victim.txt.
    ASSERT_TRUE(QFile::link(dir.file("elsewhere/victim.txt"), dir.file("library.tmp")));

    files::writeAtomically(dir.file("library.json"), dir.file("library.tmp"), "new");

    EXPECT_EQ(dir.read("elsewhere/victim.txt"), "victim");
    EXPECT_EQ(dir.read("library.json"), "new");
    EXPECT_FALSE(QFileInfo(dir.file("library.json")).isSymLink());
    // exists() follows links, so isSymLink() is checked as well to catch a link left behind at the
    // temporary name.
    EXPECT_FALSE(QFileInfo(dir.file("library.tmp")).exists() || QFileInfo(dir.file("library.tmp")).isSymLink());
}

TEST(AtomicWrite, ALeftoverTemporaryDoesNotStopTheWrite)
{
    TempFolder dir;
    // The leftover temporary holds partial content from an earlier write and must simply be
    // replaced.
    dir.write("a.tmp", "half of an older write");
    files::writeAtomically(dir.file("a.json"), dir.file("a.tmp"), "whole");
    EXPECT_EQ(dir.read("a.json"), "whole");
    EXPECT_FALSE(dir.exists("a.tmp"));
}

TEST(Files, CopyToFreshFileSkipsNamesHeldByOthersAndLeavesThemAlone)
{
    TempFolder dir;
    dir.write("source", "content");
    dir.write("copy.0.tmp", "another writer's");
    dir.write("elsewhere", "victim");
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("copy.1.tmp")));

    // The callback turns attempt number n into a candidate name. copy.0.tmp is a regular file and
    // copy.1.tmp is a link, so the first free name is copy.2.tmp.
    const QString made = files::copyToFreshFile(dir.file("source"), [&](qint64 n) {
        return dir.file(QStringLiteral("copy.%1.tmp").arg(n));
    });

    EXPECT_EQ(made, dir.file("copy.2.tmp"));
    EXPECT_EQ(dir.read("copy.2.tmp"), "content");
    EXPECT_EQ(dir.read("copy.0.tmp"), "another writer's");
    EXPECT_EQ(dir.read("elsewhere"), "victim");
}

TEST(Files, AFailedFreshCopyRemovesOnlyItsOwnFile)
{
    TempFolder dir;
    dir.write("held.0.tmp", "another writer's");
    EXPECT_THROW(files::copyToFreshFile(dir.file("missing"), [&](qint64 n) {
        return dir.file(QStringLiteral("held.%1.tmp").arg(n));
    }), FileSystemError);
    // The listing shows held.0.tmp untouched and no new name left behind by the failed copy.
    EXPECT_EQ(dir.entries(), QStringList{"held.0.tmp"});
}

TEST(AtomicWrite, TheReplacedFileIsHeldUntilReleased)
{
    TempFolder dir;
    dir.write("a.json", "old");
    const int before = unlinkedFilesHeld();
    files::ReplacedFile replaced;
    // Passing a ReplacedFile asks writeAtomically to keep the old a.json open after it loses its
    // name.
    files::writeAtomically(dir.file("a.json"), dir.file("a.tmp"), QList<QByteArray>{"new"}, &replaced);
    EXPECT_EQ(dir.read("a.json"), "new");
    EXPECT_EQ(dir.entries(), QStringList{"a.json"});
    EXPECT_TRUE(replaced.held());
    // One more deleted-but-open file is held by this process, and it is closed again by release().
    EXPECT_EQ(unlinkedFilesHeld(), before + 1);
    replaced.release();
    EXPECT_FALSE(replaced.held());
    EXPECT_EQ(unlinkedFilesHeld(), before);
}

TEST(AtomicWrite, AFirstWriteHasNothingToHold)
{
    TempFolder dir;
    files::ReplacedFile replaced;
    files::writeAtomically(dir.file("a.json"), dir.file("a.tmp"), QList<QByteArray>{"new"}, &replaced);
    EXPECT_EQ(dir.read("a.json"), "new");
    // With no earlier target there is nothing to keep open, so held() stays false.
    EXPECT_FALSE(replaced.held());
}
