/*
 * Exercises the import controller end to end against a scripted fake cloud service, from a picked
 * file to a book on the shelf. Each test picks files, hands them to `add`, and then drives the
 * event loop with `settle` or `runUntil` while `cloud.knowledge` injects faults on chosen request
 * paths. `close` and `reopen` stand in for quitting and restarting the app, so tests can check
 * what a reloaded controller does with the saved task state. Assertions cover the recorded stage
 * sequence, the user-facing messages, and request counts on the fake server, which show that work
 * is never repeated.
 */
#include "imports/import_fixture.h"

#include "core/digests.h"

#include <QDir>
#include <QFile>

namespace kelvora::test {
namespace {

// An empty subclass, so that `TEST_F` groups these cases under their own name over the shared
// import fixture.
class ImportControllerTest : public ImportTest {};

TEST_F(ImportControllerTest, PickedFileBecomesABookThroughEveryStage)
{
    // `pick` writes a file with the given name and content into the picked directory and returns
    // its path.
    const QString path = pick(QStringLiteral("论语.txt"), "学而时习之");
    add({path});
    ASSERT_EQ(store->imports.size(), 1);
    // An empty message means every pick in the batch was accepted; each rejected pick adds one
    // line (see the bad-picks test).
    EXPECT_EQ(controller->message(), "");
    settle();

    const auto t = task();
    ASSERT_EQ(t->stage, "ready") << t->error.toStdString();
    // `stages` records every stage a task entered, keyed by task id, so this checks both the order
    // and that no stage was entered twice.
    EXPECT_EQ(stages.value(t->id), (QStringList{"queued", "checking", "uploading", "registering", "parsing",
                                                "submitting", "indexing", "ready"}));
    // The title is the picked file's base name, with the extension dropped.
    EXPECT_EQ(t->title, "论语");
    EXPECT_EQ(t->hash, sha256HexOfFile(path));
    // The cloud name combines the task id and the content hash; the resume test counts
    // registrations by this name.
    EXPECT_EQ(t->cloudName, QStringLiteral("folvane-%1-%2.txt").arg(t->id, t->hash));
    EXPECT_FALSE(t->registerPending);
    EXPECT_FALSE(t->submitPending);
    // Once imported, the task points at its copy in the book directory, not at the picked file.
    EXPECT_TRUE(t->path.startsWith(store->bookFiles.directory()));
    ASSERT_EQ(store->books.size(), 1);
    const Book book = store->books[0];
    EXPECT_EQ(book.id, t->fileId);
    EXPECT_EQ(book.title, "论语");
    EXPECT_EQ(book.path, t->path);
    EXPECT_EQ(book.color, 4282541399);
    EXPECT_EQ(book.fingerprint, t->hash);
    EXPECT_EQ(book.indexId, "kb-1");
    // `pending` counts unfinished tasks, queued ones included (three in the concurrency test), so
    // it drops to zero here.
    EXPECT_EQ(controller->pending(), 0);

    // What was saved is what the controller holds.
    reopen(false);
    // `reopen(false)` reloads the saved state without resuming any task, so these values come from
    // disk alone.
    EXPECT_EQ(store->books.size(), 1);
    EXPECT_EQ(task()->stage, "ready");
    EXPECT_EQ(task()->jobId, t->jobId);
}

TEST_F(ImportControllerTest, AtMostTwoRunAndTheThirdStartsWhenOneEnds)
{
    // A very large poll count keeps every parse unfinished, so both running tasks stay in parsing.
    cloud.knowledge.parsePolls = 1000000;   // the first two stay in parsing
    add({pick("a.txt", "a"), pick("b.txt", "b"), pick("c.md", "c")});
    runUntil([this] { return task(0)->stage == "parsing" && task(1)->stage == "parsing"; });
    EXPECT_EQ(controller->runningCount(), 2);
    EXPECT_EQ(task(2)->stage, "queued");
    // Two tasks are running and one is queued, yet all three count as pending.
    EXPECT_EQ(controller->pending(), 3);

    // The first one's parse fails; the third takes its slot without anyone asking.
    // Both run at once, so the fake may have registered either first: find the first task's file.
    cloud.knowledge.parseOutcome = QStringLiteral("PARSE_FAILED");
    // Only the first task's file gets its poll count raised, matched by file id, so only that
    // parse ends, and it ends with the failed outcome set above.
    for (auto& file : cloud.knowledge.files) {
        if (file.fileId == task(0)->fileId) file.polls = 1000000;
    }
    runUntil([this] { return task(0)->stage == "failed" && task(2)->stage != "queued"; });
    EXPECT_EQ(task(0)->error, ImportController::parseFailed);
    // No call started the third task; the controller filled the freed slot by itself.
    EXPECT_TRUE(controller->isRunning(task(2)->id));
}

TEST_F(ImportControllerTest, BadPicksAreReportedAndLeaveNothingBehind)
{
    const QString onShelf = pick("shelf.txt", "already here");
    // A book already on the shelf at this path, so picking `onShelf` again is rejected as the same
    // path.
    store->books.append(Book{QStringLiteral("b-1"), QStringLiteral("shelf"), onShelf, Book::importedColor, {}, {}});
    // A directory named like a PDF is reported as a missing file, not as a file of the wrong type
    // or size.
    QDir(picked.path()).mkdir(QStringLiteral("folder.pdf"));
    const QString large = picked.file("large.pdf");
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Resizing without writing gives a file one byte over the limit without filling the disk.
        ASSERT_TRUE(f.resize(ImportController::largestFile + 1));   // sparse: nothing is written
    }
    const QString good = pick("good.md", "# 好书");
    // The messages follow the order of the picks. The second `good` is rejected for its content,
    // not its path, because the first `good` was accepted earlier in the same batch.
    add({picked.file("missing.txt"), picked.file("folder.pdf"), pick("empty.txt", ""), large, pick("notes.docx", "x"),
         onShelf, good, pick("copy.txt", "# 好书"), good});
    EXPECT_EQ(controller->message(), QStringList({"missing.txt：文件不存在", "folder.pdf：文件不存在",
                                                  "empty.txt：文件需介于 1 字节和 150 MB", "large.pdf：文件需介于 1 字节和 150 MB",
                                                  "notes.docx：仅支持 PDF / TXT / MD", "shelf.txt：已在书架或任务列表",
                                                  "copy.txt：相同内容已在书架或任务列表", "good.md：相同内容已在书架或任务列表"})
                                         .join('\n'));
    ASSERT_EQ(store->imports.size(), 1);
    EXPECT_EQ(task()->title, "good");
    EXPECT_TRUE(task()->active());
    // Only the accepted copy is in the book directory, and no temporary.
    const QStringList copies = QDir(store->bookFiles.directory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Accepted copies are kept in a subdirectory named by the content hash, and exactly one exists
    // here.
    EXPECT_EQ(copies, QStringList{task()->hash});
    EXPECT_TRUE(temporaries().isEmpty());
}

TEST_F(ImportControllerTest, FileOfExactlyTheLargestSizeIsAccepted)
{
    const QString path = picked.file("limit.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Exactly at the limit: the size check includes its upper bound.
        ASSERT_TRUE(f.resize(ImportController::largestFile));
    }
    add({path});
    EXPECT_EQ(controller->message(), "");
    ASSERT_EQ(store->imports.size(), 1);
    EXPECT_EQ(task()->size, ImportController::largestFile);
}

TEST_F(ImportControllerTest, NoUsableConnectionRefusesTheBatch)
{
    settings.set(ConnectionSettings::apiKey, QString());
    // The empty API key only takes effect once the controller is reopened over the changed
    // settings.
    reopen();
    add({pick("a.txt", "a")});
    // With no usable connection the whole batch is refused with a single message, and no task is
    // created.
    EXPECT_EQ(controller->message(), ImportController::noService);
    EXPECT_TRUE(store->imports.isEmpty());
}

TEST_F(ImportControllerTest, RefusedRegistrationIsRetriedWithAFreshLeaseAndUpload)
{
    // The service refuses every registration with status 400.
    cloud.knowledge.fault(ImportApi::addFilePath, KbFault::status(400));
    add({pick("a.txt", "a")});
    settle();
    ASSERT_EQ(task()->stage, "failed");
    EXPECT_EQ(task()->error, QStringLiteral("百炼未接受请求（400），请检查连接、权限或余额后重试。"));
    EXPECT_FALSE(task()->registerPending);
    // A refused registration also drops the upload and the lease, so the retry has to lease and
    // upload again, which gives two leases and two lease requests below.
    EXPECT_FALSE(task()->uploaded);
    EXPECT_TRUE(task()->leaseId.isEmpty());

    await(controller->retry(task()));
    settle();
    EXPECT_EQ(task()->stage, "ready");
    EXPECT_EQ(cloud.knowledge.leases.size(), 2);
    EXPECT_EQ(cloud.server.requests(ImportApi::leasePath).size(), 2);
    // Only one file exists in the fake, because the refused registration created none.
    EXPECT_EQ(cloud.knowledge.files.size(), 1);
}

TEST_F(ImportControllerTest, FailedIndexJobIsRetriedWithANewJobOnly)
{
    cloud.knowledge.indexOutcome = QStringLiteral("ERROR");
    add({pick("a.txt", "a")});
    settle();
    ASSERT_EQ(task()->stage, "failed");
    EXPECT_EQ(task()->error, ImportController::notIndexed("ERROR"));

    cloud.knowledge.indexOutcome = QStringLiteral("FINISH");
    await(controller->retry(task()));
    settle();
    EXPECT_EQ(task()->stage, "ready");
    EXPECT_EQ(cloud.knowledge.files.size(), 1);
    // The retry makes a second index entry but no new file and no new lease, so only the index
    // step is repeated.
    EXPECT_EQ(cloud.knowledge.entries.size(), 2);
    EXPECT_EQ(cloud.server.requests(ImportApi::leasePath).size(), 1);
}

TEST_F(ImportControllerTest, TaskOfAnotherKnowledgeBaseWaitsForItsConnection)
{
    cloud.knowledge.parsePolls = 1000000;
    add({pick("a.txt", "a")});
    runUntil([this] { return task()->stage == "parsing"; });
    // Switching the knowledge base id mid-parse makes the reopened controller fail the task
    // instead of polling another base.
    settings.set(ConnectionSettings::knowledgeBaseId, QStringLiteral("kb-2"));
    reopen();
    settle();
    EXPECT_EQ(task()->stage, "failed");
    EXPECT_EQ(task()->error, ImportController::otherKnowledgeBase);

    settings.set(ConnectionSettings::knowledgeBaseId, QStringLiteral("kb-1"));
    // The restored settings are assigned straight to the store, with no reopen, before the retry
    // runs.
    store->settings = settings;
    cloud.knowledge.files[0].polls = 1000000;   // the only file
    cloud.knowledge.parseOutcome = QStringLiteral("PARSE_SUCCESS");
    cloud.knowledge.parsePolls = 0;
    await(controller->retry(task()));
    settle();
    EXPECT_EQ(task()->stage, "ready");
    EXPECT_EQ(cloud.knowledge.files.size(), 1);
}

TEST_F(ImportControllerTest, UnknownRegistrationIsLookedUpNeverSentAgain)
{
    // The registration is taken but never answered, and the app closes.
    expireDeadlines = false;
    // With deadlines not expiring, the registration request is taken but never answered;
    // `silences` counts such swallowed requests.
    cloud.knowledge.fault(ImportApi::addFilePath, KbFault::deadline());
    add({pick("a.txt", "a")});
    runUntil([this] { return cloud.knowledge.silences == 1; });
    close();
    reopen();
    settle();
    EXPECT_EQ(task()->stage, "failed");
    EXPECT_EQ(task()->error, QStringLiteral("上次注册的结果尚不确定，请稍后重试核对，避免重复解析。"));
    // The pending flag survives the restart, so the controller knows it must look up this
    // registration rather than send it again.
    EXPECT_TRUE(task()->registerPending);

    // Each retry asks again; it never registers a second time.
    await(controller->retry(task()));
    settle();
    EXPECT_EQ(task()->error, QStringLiteral("上次注册的结果尚不确定，请稍后重试核对，避免重复解析。"));
    EXPECT_EQ(cloud.server.requests(ImportApi::addFilePath).size(), 1);
    // Two look-ups, one when the reopened task resumed and one for the retry, and still only the
    // single registration.
    EXPECT_EQ(cloud.server.requests(ImportApi::listFilePath).size(), 2);
}

TEST_F(ImportControllerTest, DisposedRunLeavesTheSavedStage)
{
    cloud.knowledge.parsePolls = 1000000;
    add({pick("a.txt", "a")});
    runUntil([this] { return task()->stage == "parsing"; });
    close();
    reopen(false);
    // Closing mid-run marks nothing as failed: the saved stage and the empty error stay as they
    // were.
    EXPECT_EQ(task()->stage, "parsing");
    EXPECT_EQ(task()->error, "");
}

// A controller closed at each point of a task's road; on reopening the task
// reaches the shelf with one registration and one index job.
struct StopCase {
    const char* name;
    QString path;        // the request at which the app closes
    std::optional<KbFault> fault;   // what the service does with it
};

TEST_F(ImportControllerTest, ClosedAtAnyPointResumesWithoutDuplicates)
{
    // Going by the case names, `deadline()` stands for a request the service never acted on, and a
    // silent reply flagged true stands for one it carried out but never answered.
    const QList<StopCase> cases = {
        {"checking", {}, std::nullopt},
        {"lease asked", ImportApi::leasePath, KbFault::deadline()},
        {"lease granted", ImportApi::leasePath, KbFault{ScriptedReply::silent(), true}},
        {"uploading", FakeKnowledgeBase::uploadPrefix, KbFault::deadline()},
        {"uploaded", FakeKnowledgeBase::uploadPrefix, KbFault{ScriptedReply::silent(), true}},
        {"registration sent and done", ImportApi::addFilePath, KbFault{ScriptedReply::silent(), true}},
        {"parsing", ImportApi::describePath, KbFault::deadline()},
        {"index job sent and done", ImportApi::jobCreatePath, KbFault{ScriptedReply::silent(), true}},
        {"index job sent, not done", ImportApi::jobCreatePath, KbFault::deadline()},
        {"indexing", ImportApi::jobStatusPath, KbFault::deadline()},
    };
    int number = 0;
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on each pass, because the previous pass set it to true after closing.
        expireDeadlines = false;
        if (c.fault) cloud.knowledge.fault(c.path, *c.fault);
        // The baseline lets `runUntil` wait for this case's own silenced request, not an earlier
        // one.
        const int silences = cloud.knowledge.silences;
        // Content differs on each pass, so a later book is not rejected as a duplicate of an
        // earlier one.
        add({pick(QStringLiteral("book-%1.txt").arg(number), QByteArray("content ") + QByteArray::number(number))});
        const auto t = store->imports.last();
        if (c.fault) {
            runUntil([&] { return cloud.knowledge.silences > silences; });
        } else {
            runUntil([&] { return t->stage == "checking"; });
        }
        close();
        // The silence belonged to the closed controller: only a new one may
        // expire the deadlines of the reopened controller's requests.
        seenSilences = cloud.knowledge.silences;
        expireDeadlines = true;
        reopen();
        settle();
        const auto resumed = store->imports.last();
        // The only case that stops: the index job never reached the service, so the task fails
        // rather than creating one.
        if (QString(c.name) == QLatin1String("index job sent, not done")) {
            // Nothing was created: the look-up says so and the task stops.
            EXPECT_EQ(resumed->stage, "failed");
            EXPECT_EQ(resumed->error, QStringLiteral("上次入库提交结果尚不确定，请稍后重试核对。"));
            EXPECT_EQ(cloud.knowledge.indexJobs(resumed->fileId), 0);
        } else {
            EXPECT_EQ(resumed->stage, "ready") << resumed->error.toStdString();
            EXPECT_EQ(cloud.knowledge.indexJobs(resumed->fileId), 1);
        }
        // Whatever the stop point, each cloud name is registered exactly once.
        EXPECT_EQ(cloud.knowledge.registrations(resumed->cloudName), 1);
        ++number;
    }
    EXPECT_TRUE(temporaries().isEmpty());
    // After every case, no temporaries are left and no cost event remains pending.
    for (const CostEvent& e : store->ledger.events()) EXPECT_NE(e.status, "pending");
}

// The texts users read, letter for letter.
TEST(ImportTexts, AreExactlyTheseWords)
{
    // Texts prefixed with the full-width colon are appended to a file name, as in the bad-picks
    // messages.
    const std::pair<QString, const char*> texts[] = {
        {ImportController::noService, "请先配置百炼服务。"},
        {ImportController::wrongType, "：仅支持 PDF / TXT / MD"},
        {ImportController::missingFile, "：文件不存在"},
        {ImportController::wrongSize, "：文件需介于 1 字节和 150 MB"},
        {ImportController::samePath, "：已在书架或任务列表"},
        {ImportController::sameContent, "：相同内容已在书架或任务列表"},
        {ImportController::checkingPrefix, "正在校验："},
        {ImportController::addFailed, "添加失败，请检查文件和磁盘权限。"},
        {ImportController::otherKnowledgeBase, "此任务属于原来的知识库，请恢复原连接设置再继续。"},
        {ImportController::copyMissing, "原文件不存在，请恢复到原位置后重试。"},
        {ImportController::copyChanged, "原文件已改变，请将新版本作为另一本书添加。"},
        {ImportController::contentPresent, "同样的文件内容已在书架或较早的任务中，无需重复解析。"},
        {ImportController::registrationUnknown, "上次注册的结果尚不确定，请稍后重试核对，避免重复解析。"},
        {ImportController::leaseWithoutId, "未取得有效解析许可。"},
        {ImportController::noFileId, "百炼未返回文件编号，稍后重试核对。"},
        {ImportController::parseFailed, "云端解析失败，请检查文件是否损坏、加密或缺少可读内容。"},
        {ImportController::noJobId, "未取得入库任务编号，稍后重试核对。"},
        {ImportController::submissionUnknown, "上次入库提交结果尚不确定，请稍后重试核对。"},
        {ImportController::entryWithoutJob, "云端尚未返回入库任务编号，请稍后重试。"},
        {ImportController::timedOut, "连接超时，已保留进度，请重试。"},
        {ImportController::otherFailure, "连接或文件处理失败，已保留进度，请检查网络和原文件后重试。"},
        {ImportController::taskNotSaved, "任务保存失败，请检查磁盘空间。"},
        {ImportController::removedOnlyInCloud, "云端已删除，本机保存失败。请检查磁盘后重试以完成清理。"},
        {ImportApi::invalidConnection, "请先在阅读设置中保存有效的百炼连接。"},
        {ImportApi::missingData, "百炼响应缺少任务信息，请稍后重试。"},
        {ImportApi::managedMissingData, "服务响应缺少任务信息。"},
        {ImportApi::invalidUploadAddress, "解析地址不是有效的阿里云 HTTPS 地址。"},
        {ImportApi::tooManyIndexFiles, "知识库文件过多，未完成恢复检查。"},
        {ImportApi::categoryPagingStuck, "未完成云端类目检查，请稍后重试。"},
        {ImportApi::noDefaultCategory, "未找到默认文件类目，请在百炼检查数据集。"},
    };
    for (const auto& [shown, expected] : texts) EXPECT_EQ(shown, QString::fromUtf8(expected));
    // `notIndexed` embeds the status it is given inside its fixed text.
    EXPECT_EQ(ImportController::notIndexed(QStringLiteral("ERROR")), "该书未成功入库（ERROR），任务已保留，可重试核对。");
}

} // namespace
} // namespace kelvora::test
