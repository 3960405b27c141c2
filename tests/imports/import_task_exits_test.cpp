// Every import task either finishes or has a way out: a pending flag is in
// force only once saved, a look-up that keeps finding nothing offers to send
// again, a stopped task can be removed, and signing out mid-batch leaves the
// profile alone.

#include "imports/import_fixture.h"

#include "core/clock.h"
#include "core/digests.h"
#include "imports/cloud_file_removal.h"

#include <QFile>
#include <QFileInfo>

namespace kelvora::test {
namespace {

class ImportExitsTest : public ImportTest {
public:
    // Makes the next save issued while `when` holds fail, once.
    void failNextSaveWhen(std::function<bool()> when)
    {
        store->setLibraryWriteFault([this, when = std::move(when)] {
            if (faultUsed || !when()) return false;
            faultUsed = true;
            return true;
        });
    }
    bool faultUsed = false;
};

TEST_F(ImportExitsTest, APendingFlagWhoseSaveFailedIsNotInForce)
{
    struct Case {
        const char* stage;
        QString request;   // the request the flag guards
        bool ImportTask::*flag;
    };
    const Case cases[] = {{"registering", ImportApi::addFilePath, &ImportTask::registerPending},
                          {"submitting", ImportApi::jobCreatePath, &ImportTask::submitPending}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        faultUsed = false;
        const int sentBefore = static_cast<int>(cloud.server.requests(c.request).size());
        add({pick(QStringLiteral("flag-%1.txt").arg(number), QByteArray("flag ") + QByteArray::number(number))});
        const auto t = store->imports.last();
        const QString stage = QString::fromLatin1(c.stage);
        failNextSaveWhen([t, stage] { return t->stage == stage; });
        settle();
        ASSERT_TRUE(faultUsed);
        EXPECT_EQ(t->stage, "failed");
        EXPECT_FALSE((*t).*c.flag);
        EXPECT_EQ(cloud.server.requests(c.request).size(), sentBefore);

        // Nothing was sent, so nothing is looked up: a retry sends it.
        await(controller->retry(t));
        settle();
        EXPECT_EQ(t->stage, "ready") << t->error.toStdString();
        EXPECT_EQ(cloud.knowledge.registrations(t->cloudName), 1);
        EXPECT_EQ(cloud.knowledge.indexJobs(t->fileId), 1);
        ++number;
    }
}

// A retry whose own save fails still runs the task; it never throws at the pane.
TEST_F(ImportExitsTest, ARetryWhoseSaveFailsStillRuns)
{
    cloud.knowledge.parseOutcome = QStringLiteral("PARSE_FAILED");
    add({pick("a.txt", "a")});
    settle();
    ASSERT_EQ(task()->stage, "failed");
    cloud.knowledge.parseOutcome = QStringLiteral("PARSE_SUCCESS");
    cloud.knowledge.files[0].polls = 1000000;
    const auto t = task();
    failNextSaveWhen([t] { return t->stage == "queued"; });
    EXPECT_NO_THROW(await(controller->retry(t)));
    EXPECT_TRUE(faultUsed);
    settle();
    EXPECT_EQ(t->stage, "ready") << t->error.toStdString();
}

TEST_F(ImportExitsTest, ARegistrationFoundWithoutFileIdKeepsItsFlag)
{
    expireDeadlines = false;
    cloud.knowledge.fault(ImportApi::addFilePath, KbFault{ScriptedReply::silent(), true});
    add({pick("a.txt", "a")});
    runUntil([this] { return cloud.knowledge.silences == 1; });
    close();
    ASSERT_EQ(cloud.knowledge.files.size(), 1);
    cloud.knowledge.files[0].fileId.clear();
    // The silence above is over: only a later one may expire the look-up's deadline.
    seenSilences = cloud.knowledge.silences;
    expireDeadlines = true;
    reopen();
    settle();
    EXPECT_EQ(task()->stage, "failed");
    EXPECT_EQ(task()->error, "百炼未返回文件编号，稍后重试核对。");
    EXPECT_TRUE(task()->registerPending);
    EXPECT_EQ(task()->fileId, "");

    await(controller->retry(task()));
    settle();
    EXPECT_EQ(cloud.server.requests(ImportApi::addFilePath).size(), 1);
    EXPECT_TRUE(task()->registerPending);
}

// A request taken by the service but never carried out: the look-ups find
// nothing. Sending again is offered only after a second look-up at least
// ten minutes after the flag was saved, and then sends once.
TEST_F(ImportExitsTest, ResendIsOfferedOnlyAfterASecondMissTenMinutesOn)
{
    ManualClock clock(Timestamp::parseIso(QStringLiteral("2026-12-16T10:00:00.000Z")));
    ScopedClock scoped(clock);
    struct Case {
        const char* name;
        QString request;
        QString unknown;
    };
    const Case cases[] = {
        {"registration", ImportApi::addFilePath, QStringLiteral("上次注册的结果尚不确定，请稍后重试核对，避免重复解析。")},
        {"index job", ImportApi::jobCreatePath, QStringLiteral("上次入库提交结果尚不确定，请稍后重试核对。")}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expireDeadlines = false;
        cloud.knowledge.fault(c.request, KbFault::deadline());
        const int silences = cloud.knowledge.silences;
        add({pick(QStringLiteral("resend-%1.txt").arg(number), QByteArray("resend ") + QByteArray::number(number))});
        runUntil([&] { return cloud.knowledge.silences > silences; });
        close();
        seenSilences = cloud.knowledge.silences;
        expireDeadlines = true;
        reopen();
        settle();
        auto t = store->imports.last();
        EXPECT_EQ(t->error, c.unknown);
        EXPECT_FALSE(t->resendOffered());

        clock.advanceMicros(9LL * 60 * 1000000);   // nine minutes: still too early
        await(controller->retry(t));
        settle();
        EXPECT_EQ(t->error, c.unknown);
        EXPECT_FALSE(t->resendOffered());
        await(controller->resend(t));
        EXPECT_EQ(t->stage, "failed");

        clock.advanceMicros(60LL * 1000000);
        await(controller->retry(t));
        settle();
        EXPECT_TRUE(t->resendOffered());
        // The offer outlives a restart.
        reopen();
        settle();
        t = store->imports.last();
        EXPECT_TRUE(t->resendOffered());

        await(controller->resend(t));
        settle();
        EXPECT_EQ(t->stage, "ready") << t->error.toStdString();
        EXPECT_EQ(cloud.server.requests(c.request).size(), number + 2);
        EXPECT_EQ(cloud.knowledge.registrations(t->cloudName), 1);
        EXPECT_EQ(cloud.knowledge.indexJobs(t->fileId), 1);
        ++number;
    }
}

TEST_F(ImportExitsTest, AStoppedTaskCanBeRemovedAndItsFileAddedAgain)
{
    // Stopped after registration: the index job ends in an error.
    cloud.knowledge.indexOutcome = QStringLiteral("ERROR");
    const QString path = pick("论语.txt", "学而时习之");
    add({path});
    settle();
    const auto t = task();
    ASSERT_EQ(t->stage, "failed");
    const QString fileId = t->fileId;
    const QString copy = t->path;
    ASSERT_TRUE(QFileInfo::exists(copy));

    // A removal whose local save fails keeps the task and remembers the cloud.
    failNextSaveWhen([] { return true; });
    EXPECT_THROW(
        {
            try {
                await(controller->removeTask(t));
            } catch (const UserError& e) {
                EXPECT_EQ(e.text(), "云端已删除，本机保存失败。请检查磁盘后重试以完成清理。");
                throw;
            }
        },
        UserError);
    EXPECT_EQ(store->imports.size(), 1);
    EXPECT_EQ(cloud.knowledge.fileDeletes.value(fileId), 1);

    await(controller->removeTask(t));
    EXPECT_TRUE(store->imports.isEmpty());
    EXPECT_EQ(cloud.knowledge.fileDeletes.value(fileId), 1);
    EXPECT_FALSE(QFileInfo::exists(copy));
    reopen(false);
    EXPECT_TRUE(store->imports.isEmpty());

    cloud.knowledge.indexOutcome = QStringLiteral("FINISH");
    controller->start();
    add({path});
    EXPECT_EQ(controller->message(), "");
    settle();
    ASSERT_EQ(store->imports.size(), 1);
    EXPECT_EQ(task()->stage, "ready") << task()->error.toStdString();
}

TEST_F(ImportExitsTest, RemovingATaskWhoseRegistrationIsUnknownLooksItUpFirst)
{
    struct Case {
        const char* name;
        bool processed;   // whether the service carried the registration out
    };
    for (const Case c : {Case{"not registered", false}, Case{"registered", true}}) {
        SCOPED_TRACE(c.name);
        expireDeadlines = false;
        cloud.knowledge.fault(ImportApi::addFilePath, KbFault{ScriptedReply::silent(), c.processed});
        const int silences = cloud.knowledge.silences;
        const QString path = pick(QStringLiteral("%1.txt").arg(c.name), QByteArray(c.name));
        add({path});
        runUntil([&] { return cloud.knowledge.silences > silences; });
        close();
        seenSilences = cloud.knowledge.silences;
        expireDeadlines = true;
        // The look-up on reopening fails, so the task stops with the flag set.
        cloud.knowledge.fault(ImportApi::listFilePath, KbFault::status(500));
        reopen();
        settle();
        auto t = store->imports.last();
        ASSERT_EQ(t->stage, "failed");
        ASSERT_TRUE(t->registerPending);
        const int deletesBefore = static_cast<int>(cloud.server.requests(CloudFileRemoval::fileDeletePath).size());

        await(controller->removeTask(t));
        EXPECT_FALSE(store->imports.contains(t));
        EXPECT_EQ(cloud.server.requests(CloudFileRemoval::fileDeletePath).size(), deletesBefore + (c.processed ? 1 : 0));
    }
}

TEST_F(ImportExitsTest, TheTaskDescribesTheCopyWhenThePickedFileChangesMeanwhile)
{
    const QString path = pick("a.txt", "short");
    bool changedOnce = false;
    QObject::connect(controller.get(), &ImportController::changed, [&] {
        if (changedOnce || !controller->message().startsWith(QStringLiteral("正在校验："))) return;
        changedOnce = true;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(" and then much longer");
    });
    add({path});
    ASSERT_TRUE(changedOnce);
    ASSERT_EQ(store->imports.size(), 1);
    EXPECT_EQ(task()->size, QFileInfo(task()->path).size());
    EXPECT_EQ(task()->size, QByteArray("short and then much longer").size());
    EXPECT_EQ(task()->hash, sha256HexOfFile(task()->path));
    settle();
    EXPECT_EQ(task()->stage, "ready") << task()->error.toStdString();
}

// Signing out drops the screens and the profile at once, while the batch is
// still hashing its second file. (A touch of the freed profile shows under
// the sanitizer build.)
TEST_F(ImportExitsTest, SigningOutMidBatchLeavesTheProfileAlone)
{
    const QStringList paths = {pick("a.txt", "a"), pick("b.txt", "b")};
    std::shared_ptr<ImportController> batch = controller;
    bool signedOut = false;
    QObject::connect(batch.get(), &ImportController::changed, [&] {
        if (signedOut || batch->message() != QStringLiteral("正在校验：b.txt")) return;
        signedOut = true;
        batch->dispose();
        controller.reset();
        store.reset();
    });
    await(batch->addPaths(paths));
    EXPECT_TRUE(signedOut);
    EXPECT_FALSE(batch->adding());
    EXPECT_EQ(batch->runningCount(), 0);
}

} // namespace
} // namespace kelvora::test
