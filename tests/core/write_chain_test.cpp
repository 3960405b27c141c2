/*
 * Tests for WriteChain, which writes content to a target file by way of a temporary path. Writes
 * finish in call order and the last content remains on disk. A failed write, forced by a directory
 * at the temporary path, fails only its own caller. Content may be given as a function that
 * produces it. idle() completes once queued writes are done and handles to replaced files are
 * closed, which the last test checks through Linux's /proc/self/fd.
 */
#include "core/errors.h"
#include "core/write_chain.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::TempFolder;

namespace {

// How many of this process's descriptors refer to a file whose name is gone.
int filesHeldWithoutName()
{
    // An unlinked file still held open shows in /proc/self/fd as a link whose target ends in "
    // (deleted)"; QDir::System lets the listing include entries that are not plain files.
    int count = 0;
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        if (entry.symLinkTarget().endsWith(QLatin1String(" (deleted)"))) ++count;
    }
    return count;
}

// Content is taken by value so each task owns its bytes after the loop moves on. Completion order
// goes into finished, and a FileSystemError only sets failed.
QCoro::Task<void> writeAndRecord(WriteChain* chain, QByteArray content, QList<QByteArray>* finished, bool* failed)
{
    try {
        co_await chain->write(content);
        finished->append(content);
    } catch (const FileSystemError&) {
        *failed = true;
    }
}

} // namespace

TEST(WriteChain, WritesRunInCallOrderAndTheLastContentWins)
{
    TempFolder dir;
    WriteChain chain(dir.file("f.json"), dir.file("f.tmp"));
    QList<QByteArray> finished;
    bool failed = false;
    std::vector<QCoro::Task<void>> running;
    // All twenty tasks are started before anything is awaited, so they compete on the one chain.
    for (int i = 0; i < 20; ++i) running.push_back(writeAndRecord(&chain, QByteArray::number(i), &finished, &failed));
    await(chain.idle());
    QList<QByteArray> expected;
    for (int i = 0; i < 20; ++i) expected.append(QByteArray::number(i));
    // Completion order must equal call order, and the file holds the last value, "19".
    EXPECT_EQ(finished, expected);
    EXPECT_FALSE(failed);
    EXPECT_EQ(dir.read("f.json"), "19");
}

TEST(WriteChain, AFailedWriteFailsItsCallerOnlyAndTheNextStillRuns)
{
    TempFolder dir;
    WriteChain chain(dir.file("f.json"), dir.file("f.tmp"));
    await(chain.write(QByteArray("first")));

    // A directory occupying the temporary path makes creating the temporary fail.
    QDir(dir.path()).mkdir("f.tmp");   // the next write cannot create its temporary
    EXPECT_THROW(await(chain.write(QByteArray("second"))), FileSystemError);
    // After the failure the target still holds the previous content.
    EXPECT_EQ(dir.read("f.json"), "first");

    QDir(dir.path()).rmdir("f.tmp");
    // Removing the blocker lets the next write succeed, so one failure does not stop the chain.
    await(chain.write(QByteArray("third")));
    EXPECT_EQ(dir.read("f.json"), "third");
}

TEST(WriteChain, ContentProducedOnTheWorkerIsWritten)
{
    TempFolder dir;
    WriteChain chain(dir.file("f.json"), dir.file("f.tmp"));
    // This overload takes a producer function instead of ready bytes.
    std::function<QByteArray()> produce = [] { return QByteArray("made later"); };
    await(chain.write(std::move(produce)));
    EXPECT_EQ(dir.read("f.json"), "made later");
}

TEST(WriteChain, IdleOfAFreshChainCompletesAtOnce)
{
    TempFolder dir;
    WriteChain chain(dir.file("f.json"), dir.file("f.tmp"));
    await(chain.idle());
    // With no write queued, the target file is never created.
    EXPECT_FALSE(dir.exists("f.json"));
}

TEST(WriteChain, IdleWaitsUntilTheReplacedFilesAreGivenBack)
{
    TempFolder dir;
    dir.write("a.json", "old");
    // A baseline, so deleted files held elsewhere in the process are not counted.
    const int before = filesHeldWithoutName();
    WriteChain chain(dir.file("a.json"), dir.file("a.tmp"));
    await(chain.write(QByteArray("first")));
    await(chain.write(QByteArray("second")));
    await(chain.idle());
    EXPECT_EQ(dir.read("a.json"), "second");
    // After idle no descriptor still refers to a replaced version of a.json.
    EXPECT_EQ(filesHeldWithoutName(), before);
}
