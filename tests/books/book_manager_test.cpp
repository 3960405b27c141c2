/*
 * Exercises BookManager's rename and remove against an AppStore in a temporary folder and a fake
 * cloud knowledge base. Each action is a coroutine. run() drives it to its end by spinning the
 * event loop: it expires the pause timers whenever the manager waits between index checks, and the
 * request deadlines whenever the fake has left a new request unanswered. It returns a thrown
 * KelvoraError's text, or empty on success. Tests compare the in-memory store, a store reloaded
 * from disk after pending saves finish, and the fake's per-file delete counters. Faults come from
 * the fake cloud, a `library.tmp` directory blocking the atomic write, or the store's library
 * write hook.
 */
#include "books/book_manager.h"
#include "core/errors.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_cloud.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Gives the turn one answer block per book, each with a Source holding its own copy of the book. A
// rename therefore has to reach both `turn.books` and every `block.source.book`.
Turn turnAbout(const QString& question, const QList<Book>& books)
{
    Turn turn;
    turn.question = question;
    turn.books = books;
    for (const Book& book : books) {
        turn.blocks.append(AnswerBlock{QStringLiteral("解读"), QStringLiteral("原文"),
                                       Source{QStringLiteral("S1"), QStringLiteral("原文"), book, {1}}, false});
    }
    return turn;
}

// A profile with two imported books, a question about each and one about
// both, their finished import jobs, and the fake cloud holding both books'
// files and index entries.
class BookManagerTest : public ::testing::Test {
protected:
    BookManagerTest() : endpoints(endpointsFor(cloud.server))
    {
        store = await(AppStore::load(dir.path()));
        a = Book{"file_a", "伤寒论", "/books/a.pdf", Book::importedColor, {}, "kb-1"};
        b = Book{"file_b", "脾胃论", "/books/b.pdf", Book::importedColor, {}, "kb-1"};
        store->books = {a, b};
        store->history = {turnAbout("问甲", {a}), turnAbout("问甲乙", {a, b}), turnAbout("问乙", {b})};
        for (const Book& book : {a, b}) {
            auto task = std::make_shared<ImportTask>(cloud.modelUrl(), "kb-1", book.path, book.title);
            task->id = "task-" + book.id;
            task->fileId = book.id;
            task->stage = "ready";
            store->imports.append(task);
            cloud.knowledge.files.append({book.id, book.title + ".pdf", 9, {}});
            // Each book also gets an index entry in the fake, so a delete has an index entry to
            // remove before the file.
            cloud.knowledge.entries.append({book.id, "job-" + book.id, 99});
        }
        // The settings are chosen and the state saved before any test runs, so a reload starts
        // from exactly this library.
        useSettings(own());
        await(store->save());
    }

    ConnectionSettings own() const
    {
        return {{ConnectionSettings::apiKey, "sk-test"}, {ConnectionSettings::baseUrl, cloud.modelUrl()},
                {ConnectionSettings::knowledgeBaseId, "kb-1"}};
    }

    ConnectionSettings managed() const
    {
        return {{ConnectionSettings::serviceMode, "managed"}, {ConnectionSettings::serviceToken, "token-1"},
                {ConnectionSettings::baseUrl, cloud.modelUrl()}, {ConnectionSettings::knowledgeBaseId, "kb-1"}};
    }

    void useSettings(const ConnectionSettings& settings)
    {
        store->settings = settings;
        // Replaces the manager, so later actions read the new settings. The old manager is
        // destroyed here.
        manager = std::make_unique<BookManager>(
            *store, [this](const ConnectionSettings& s) { return std::make_unique<ImportApi>(s, deadlines); }, pauses);
    }

    // Runs a manager action, letting each pause between index checks come
    // round at once (counted; `atPause` runs first) and each request the
    // fake leaves unanswered time out at once.
    QString run(QCoro::Task<void>&& task, const std::function<void()>& atPause = {})
    {
        std::optional<bool> value;
        std::exception_ptr error;
        bool done = false;
        // This loop is handed to detail::drive but never exec'd here; spinUntil below does all the
        // waiting.
        QEventLoop unused;
        auto driver = detail::drive<void>(std::move(task), &value, &error, &done, &unused);
        // Deadlines are expired only when the fake's silence count has grown since the last
        // expiry. A deadline armed for a request that will be answered is therefore never cut
        // short.
        int seenSilences = cloud.knowledge.silences;
        const bool settled = spinUntil([&] {
            // Each spin that finds a pause pending counts one pause. `atPause` runs before the
            // expiry, so a test can act while the manager is suspended.
            if (pauses.pending() > 0) {
                if (atPause) atPause();
                ++pausesTaken;
                pauses.expireAll();
            }
            if (cloud.knowledge.silences > seenSilences && deadlines.pending() > 0) {
                seenSilences = cloud.knowledge.silences;
                deadlines.expireAll();
            }
            return done;
        });
        EXPECT_TRUE(settled) << "the action did not finish";
        // Empty means success. An exception that is not a KelvoraError escapes the catch and fails
        // the test.
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const KelvoraError& e) {
            return e.text();
        }
    }

    std::unique_ptr<AppStore> reloaded()
    {
        // Waits for any save still in flight, so the reload reads the last change rather than an
        // older file.
        await(store->saved());
        return await(AppStore::load(dir.path()));
    }

    QStringList titlesOf(const QList<Book>& books) const
    {
        QStringList titles;
        for (const Book& book : books) titles << book.title;
        return titles;
    }

    QStringList questions(const AppStore& s) const
    {
        QStringList out;
        for (const Turn& turn : s.history) out << turn.question;
        return out;
    }

    FakeCloud cloud;
    ScopedEndpoints endpoints;
    TempFolder dir;
    std::unique_ptr<AppStore> store;
    ManualTimers deadlines;
    ManualTimers pauses;
    int pausesTaken = 0;
    Book a, b;
    std::unique_ptr<BookManager> manager;
};

TEST_F(BookManagerTest, RenameIsSeenInShelfHistoryAndImportJobsAfterAReload)
{
    // The surrounding spaces are trimmed before the title is stored everywhere.
    EXPECT_EQ(run(manager->rename("file_a", "  伤寒杂病论  ")), "");
    const auto again = reloaded();
    EXPECT_EQ(titlesOf(again->books), (QStringList{"伤寒杂病论", "脾胃论"}));
    for (const Turn& turn : again->history) {
        for (const Book& book : turn.books) EXPECT_EQ(book.title, book.id == "file_a" ? "伤寒杂病论" : "脾胃论");
        for (const AnswerBlock& block : turn.blocks) {
            EXPECT_EQ(block.source.book.title, block.source.book.id == "file_a" ? "伤寒杂病论" : "脾胃论");
        }
    }
    EXPECT_EQ(again->imports[0]->title, "伤寒杂病论");
    EXPECT_EQ(again->imports[1]->title, "脾胃论");
    EXPECT_EQ(again->books[0].path, "/books/a.pdf");   // the local file keeps its name
    EXPECT_TRUE(cloud.server.requests().isEmpty());   // a rename never asks the cloud
}

TEST_F(BookManagerTest, TitleLengthIsCountedAfterTrimming)
{
    // The limit is 80 characters counted after trimming. 80 copies are accepted, 81 are refused,
    // 80 with padding are accepted, and spaces or nothing are refused.
    const struct {
        QString title;
        bool accepted;
    } cases[] = {
        {QString(80, QChar(0x4E66)), true},
        {QString(81, QChar(0x4E66)), false},
        {"   " + QString(80, QChar(0x4E66)) + "  ", true},
        {"    ", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.size());
        EXPECT_EQ(run(manager->rename("file_b", c.title)), c.accepted ? "" : BookManager::titleLength);
        if (c.accepted) {
            // Only accepted cases check the stored title. A refused one leaves the previous case's
            // title in place.
            EXPECT_EQ(store->books[1].title, c.title.trimmed());
        }
    }
}

TEST_F(BookManagerTest, ARenameWhoseSaveFailsPutsEverythingBack)
{
    QDir(dir.path()).mkdir("library.tmp");   // the atomic write cannot make its temporary file
    // The save error is returned, every copy of the title is restored, and the book is no longer
    // marked working.
    EXPECT_NE(run(manager->rename("file_a", "新名")), "");
    EXPECT_EQ(titlesOf(store->books), (QStringList{"伤寒论", "脾胃论"}));
    EXPECT_EQ(store->history[1].books[0].title, "伤寒论");
    EXPECT_EQ(store->history[1].blocks[0].source.book.title, "伤寒论");
    EXPECT_EQ(store->imports[0]->title, "伤寒论");
    EXPECT_FALSE(manager->working("file_a"));
}

// An import finishes (a new book, its task and a question about it) while
// the action's save is on its way; the save fails. Only the action's own
// change is undone: the newcomers stay, and the next save keeps them.
TEST_F(BookManagerTest, AFailedActionUndoesOnlyItsOwnChange)
{
    const Book c{"file_c", "金匮要略", "/books/c.pdf", Book::importedColor, {}, "kb-1"};
    auto arrived = std::make_shared<ImportTask>(cloud.modelUrl(), "kb-1", c.path, c.title);
    arrived->id = "task-file_c";
    arrived->fileId = c.id;
    arrived->stage = "ready";
    for (const bool deleting : {false, true}) {
        SCOPED_TRACE(deleting ? "delete" : "rename");
        bool failed = false;
        // The hook runs on a library write. Returning true makes that write fail. The flag makes
        // only the first write fail and adds the newcomers during it, so every later write goes
        // through.
        store->setLibraryWriteFault([&] {
            if (failed) return false;
            failed = true;
            // Arrives after the action's snapshot was taken, before its write ends.
            store->books.append(c);
            store->imports.append(arrived);
            store->history.prepend(turnAbout("问丙", {c}));
            return true;
        });
        const QString error = deleting ? run(manager->remove("file_a")) : run(manager->rename("file_a", "新名"));
        EXPECT_TRUE(failed);
        EXPECT_NE(error, "");
        // The newcomer and its question survive, and its question stays first because it was
        // prepended. Only file_a's change is reverted.
        EXPECT_EQ(titlesOf(store->books), (QStringList{"伤寒论", "脾胃论", "金匮要略"}));
        EXPECT_EQ(questions(*store), (QStringList{"问丙", "问甲", "问甲乙", "问乙"}));
        EXPECT_EQ(store->history[2].books[0].title, "伤寒论");
        EXPECT_EQ(store->history[2].blocks[0].source.book.title, "伤寒论");
        ASSERT_EQ(store->imports.size(), 3);
        EXPECT_EQ(store->imports[0]->title, "伤寒论");
        EXPECT_EQ(store->imports[2], arrived);
        // A plain save afterwards writes the newcomers to disk, as the reload confirms.
        await(store->save());
        EXPECT_EQ(titlesOf(reloaded()->books), (QStringList{"伤寒论", "脾胃论", "金匮要略"}));
        // Takes the newcomers back out so the second pass starts from the fixture's three books'
        // worth of state.
        store->books.removeLast();
        store->imports.removeLast();
        store->history.removeFirst();
    }
}

// Each refusal reason is provoked in turn and undone before the next: unknown id, an import still
// indexing, a book indexed in another knowledge base, an import made through another base URL, and
// settings without a knowledge base.
TEST_F(BookManagerTest, ActionsAreRefusedWithTheirReasons)
{
    EXPECT_EQ(run(manager->rename("nope", "新名")), BookManager::bookGone);
    EXPECT_EQ(run(manager->remove("nope")), BookManager::bookGone);

    store->imports[1]->stage = "indexing";
    EXPECT_EQ(run(manager->rename("file_b", "新名")), BookManager::stillImporting);
    EXPECT_EQ(run(manager->remove("file_b")), BookManager::stillImporting);
    store->imports[1]->stage = "failed";

    store->books[0].indexId = "kb-old";
    EXPECT_EQ(run(manager->remove("file_a")), BookManager::otherKnowledgeBase);
    // With `indexId` emptied the knowledge-base check no longer stops the delete, so the import's
    // base URL is what refuses it next.
    store->books[0].indexId = "";
    store->imports[0]->baseUrl = "https://elsewhere.example";
    EXPECT_EQ(run(manager->remove("file_a")), BookManager::otherConnection);
    store->imports[0]->baseUrl = cloud.modelUrl();
    store->settings.remove(ConnectionSettings::knowledgeBaseId);
    EXPECT_EQ(run(manager->remove("file_a")), BookManager::noKnowledgeBase);

    EXPECT_EQ(store->books.size(), 2);
    EXPECT_EQ(store->history.size(), 3);
    // None of the refusals reaches the cloud's delete endpoints.
    EXPECT_TRUE(cloud.knowledge.indexDeletes.isEmpty());
    EXPECT_TRUE(cloud.knowledge.fileDeletes.isEmpty());
}

TEST_F(BookManagerTest, TheSameBookIsNotHandledTwiceAtOnce)
{
    // The index list request goes unanswered, so the first remove stays suspended with file_a
    // marked working.
    cloud.knowledge.fault(ImportApi::indexListPath, KbFault::deadline());
    auto first = manager->remove("file_a");
    ASSERT_TRUE(spinUntil([&] { return cloud.knowledge.silences > 0; }));
    EXPECT_TRUE(manager->working("file_a"));
    // While it is suspended, a rename or second remove of the same book is refused at once.
    EXPECT_EQ(run(manager->rename("file_a", "新名")), BookManager::alreadyWorking);
    EXPECT_EQ(run(manager->remove("file_a")), BookManager::alreadyWorking);
    deadlines.expireAll();
    // Once its deadline expires, the first remove fails with some error and releases the book,
    // leaving both books on the shelf.
    EXPECT_NE(run(std::move(first)), "");
    EXPECT_FALSE(manager->working("file_a"));
    EXPECT_EQ(store->books.size(), 2);
}

TEST_F(BookManagerTest, DeleteRemovesCloudObjectsThenTheBookItsQuestionsAndJobs)
{
    // The first pass removes file_a with the profile's own settings. The second switches to
    // managed settings and removes file_b. By then `imports[0]` is file_b's task, so its foreign
    // base URL is what managed mode must tolerate.
    for (const bool managedMode : {false, true}) {
        SCOPED_TRACE(managedMode ? "managed" : "own");
        const QString id = managedMode ? "file_b" : "file_a";
        if (managedMode) {
            useSettings(managed());
            // Imported through another address: no obstacle in managed mode.
            store->imports[0]->baseUrl = "https://elsewhere.example";
        }
        EXPECT_EQ(run(manager->remove(id)), "");
        EXPECT_EQ(cloud.knowledge.indexDeletes.value(id), 1);
        EXPECT_EQ(cloud.knowledge.fileDeletes.value(id), 1);
        // After a complete success no cloud-deleted mark is left behind for the book.
        EXPECT_FALSE(manager->cloudDeleted(id));
    }
    const auto again = reloaded();
    EXPECT_TRUE(again->books.isEmpty());
    EXPECT_TRUE(again->history.isEmpty());   // the question about both went with the first book
    EXPECT_TRUE(again->imports.isEmpty());
}

TEST_F(BookManagerTest, DeleteRemovesOnlyTheQuestionsCitingTheBook)
{
    EXPECT_EQ(run(manager->remove("file_a")), "");
    const auto again = reloaded();
    EXPECT_EQ(titlesOf(again->books), QStringList{"脾胃论"});
    EXPECT_EQ(questions(*again), QStringList{"问乙"});
    ASSERT_EQ(again->imports.size(), 1);
    EXPECT_EQ(again->imports[0]->fileId, "file_b");
}

TEST_F(BookManagerTest, TheIndexEntryIsWaitedForBetweenChecks)
{
    cloud.knowledge.indexDeleteLingers = 2;   // gone at the third check
    EXPECT_EQ(run(manager->remove("file_a")), "");
    // Two lingering checks mean two pauses before the third check finds the entry gone and the
    // file is deleted.
    EXPECT_EQ(pausesTaken, 2);
    EXPECT_EQ(cloud.knowledge.fileDeletes.value("file_a"), 1);
}

TEST_F(BookManagerTest, AnIndexEntryThatStaysStopsTheDeleteBeforeTheFile)
{
    cloud.knowledge.indexDeleteLingers = 100;
    EXPECT_EQ(run(manager->remove("file_a")), BookManager::indexLingers);
    // After `indexChecks` pauses the delete gives up. The index entry was asked to go once, the
    // file is never deleted, and the disk still holds both books.
    EXPECT_EQ(pausesTaken, BookManager::indexChecks);
    EXPECT_EQ(cloud.knowledge.indexDeletes.value("file_a"), 1);
    EXPECT_TRUE(cloud.knowledge.fileDeletes.isEmpty());
    EXPECT_EQ(reloaded()->books.size(), 2);
}

TEST_F(BookManagerTest, ACloudRefusalOrTimeoutLeavesTheLibraryAlone)
{
    const struct {
        const char* name;
        KbFault fault;
    } cases[] = {{"refused", KbFault::refuse()}, {"timed out", KbFault::deadline()}, {"status 500", KbFault::status(500)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.knowledge.fault(BookManager::fileDeletePath, c.fault);
        EXPECT_NE(run(manager->remove("file_a")), "");
        EXPECT_FALSE(manager->cloudDeleted("file_a"));
        EXPECT_FALSE(manager->working("file_a"));
        EXPECT_EQ(reloaded()->books.size(), 2);
        EXPECT_EQ(store->history.size(), 3);
    }
    EXPECT_TRUE(cloud.knowledge.fileDeletes.isEmpty());
    // Once the cloud answers, the same delete goes through.
    EXPECT_EQ(run(manager->remove("file_a")), "");
    EXPECT_EQ(cloud.knowledge.fileDeletes.value("file_a"), 1);
}

TEST_F(BookManagerTest, AFailedLocalSaveIsFinishedByARetryWithoutAskingTheCloudAgain)
{
    // The cloud deletes succeed but the local save cannot write. The manager remembers the cloud
    // side as done and reverts the library in memory.
    QDir(dir.path()).mkdir("library.tmp");
    EXPECT_EQ(run(manager->remove("file_a")), BookManager::localSaveFailed);
    EXPECT_TRUE(manager->cloudDeleted("file_a"));
    EXPECT_EQ(titlesOf(store->books), (QStringList{"伤寒论", "脾胃论"}));
    EXPECT_EQ(store->history.size(), 3);
    EXPECT_EQ(store->imports.size(), 2);

    const qsizetype requestsBefore = cloud.server.requests().size();
    QDir(dir.path()).rmdir("library.tmp");
    EXPECT_EQ(run(manager->remove("file_a")), "");
    // The retry sends no request at all and still finishes the local removal, clearing the mark.
    EXPECT_EQ(cloud.server.requests().size(), requestsBefore);
    EXPECT_EQ(cloud.knowledge.indexDeletes.value("file_a"), 1);
    EXPECT_EQ(cloud.knowledge.fileDeletes.value("file_a"), 1);
    EXPECT_FALSE(manager->cloudDeleted("file_a"));
    EXPECT_EQ(titlesOf(reloaded()->books), QStringList{"脾胃论"});
}

// Signing out drops the home screen, its manager and then the profile while
// a delete waits between index checks: the cloud side finishes, the delete
// says it did not complete, and the library on disk is left as it was.
TEST_F(BookManagerTest, ADeleteOutlivedByItsManagerAndProfileLeavesTheLibraryAlone)
{
    cloud.knowledge.indexDeleteLingers = 1;   // one pause between checks
    bool closed = false;
    // At the first pause the hook drops the manager, waits for the store's pending save and then
    // drops the store.
    const QString error = run(manager->remove("file_a"), [&] {
        if (closed) return;
        closed = true;
        manager.reset();
        await(store->saved());
        store.reset();
    });
    EXPECT_TRUE(closed);
    // The cloud file is still deleted once, but the action reports it did not complete, and the
    // disk keeps both books.
    EXPECT_EQ(error, BookManager::closedMeanwhile);
    EXPECT_EQ(cloud.knowledge.fileDeletes.value("file_a"), 1);
    EXPECT_EQ(await(AppStore::load(dir.path()))->books.size(), 2);
}

} // namespace

TEST_F(BookManagerTest, ADeletedBooksPageTextsGoWithIt)
{
    // Each book gets a 64-character fingerprint keying its stored page texts file.
    const QString fa = QString(64, 'a');
    const QString fb = QString(64, 'b');
    store->books[0].fingerprint = fa;
    store->books[1].fingerprint = fb;
    for (const QString& f : {fa, fb}) await(store->pageTexts.write(StoredPageTexts{f, FileStamp{true, 1, 1}, {"第一页"}}));

    EXPECT_EQ(run(manager->remove("file_a")), "");
    // Page text removal finishes in the background, so the test waits for it to go idle before
    // checking. Only file_a's file is removed.
    await(store->pageTexts.idle());
    EXPECT_FALSE(QFile::exists(store->pageTexts.pathFor(fa)));
    EXPECT_TRUE(QFile::exists(store->pageTexts.pathFor(fb)));
}
