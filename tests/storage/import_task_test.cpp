/*
 * Checks how an import task is written to JSON and read back: which fields a save emits and in
 * what order, how a sparse entry is filled from the current clock, and which value types or
 * missing keys make loading throw FormatError. It also checks how each stage maps to a label and
 * to the active and ready flags, and when an index listing shows a file as indexed. Each test that
 * depends on time installs a ManualClock through ScopedClock, so the id and created fields can be
 * compared exactly.
 */
#include "core/clock.h"
#include "core/errors.h"
#include "storage/import_task.h"

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

// Parsed when used, after the test main has fixed the local time zone.
const Timestamp loadTime() { return Timestamp::parseIso(QStringLiteral("2026-12-16T10:00:00.000")); }

} // namespace

TEST(ImportTask, RoundTripsEveryStoredFieldButNotTheSentBytes)
{
    ManualClock clock(loadTime());
    // While this ScopedClock lives, the constructor takes id and created from the manual clock; id
    // is the decimal form of its microseconds since the epoch.
    ScopedClock scoped(clock);
    ImportTask task(QStringLiteral("https://b"), QStringLiteral("idx"), QStringLiteral("/books/h/a.pdf"),
                    QStringLiteral("a"));
    task.stage = QStringLiteral("indexing");
    task.hash = QString(64, QLatin1Char('f'));
    task.md5 = QStringLiteral("kAFQmDzST7DWlj99KOF/cg==");
    task.fileId = QStringLiteral("file_1");
    // Five billion is beyond the 32-bit range, so a narrower size field would not survive the
    // round trip.
    task.size = 5'000'000'000LL;
    task.uploaded = true;
    task.submitPending = true;
    // sentBytes is set here only to show that it is not stored: the reloaded task has it at zero.
    task.sentBytes = 1234;
    task.pendingSince = QStringLiteral("2026-12-16T10:05:00.000");
    task.lookupMisses = 1;
    const Json json = task.toJson();
    // While a pending flag is set, when it was saved and the look-ups that missed go with it.
    EXPECT_EQ(json.size(), 21u);
    EXPECT_EQ(json["pendingSince"], "2026-12-16T10:05:00.000");
    EXPECT_EQ(json["lookupMisses"], 1);
    // The record starts with id; alphabetical ordering would put created first, so the writer
    // keeps its own key order.
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_EQ(json["id"], std::to_string(loadTime().microsSinceEpoch()));
    EXPECT_EQ(json["created"], "2026-12-16T10:00:00.000");
    const ImportTask back = ImportTask::fromJson(json);
    // Comparing dumped bytes checks that both the values and the key order survive a load followed
    // by a save.
    EXPECT_EQ(dumpJson(back.toJson()), dumpJson(json));
    EXPECT_EQ(back.sentBytes, 0);
    EXPECT_EQ(back.lookupMisses, 1);

    // Without a flag the record keeps its nineteen fields.
    task.submitPending = false;
    // Clearing the only pending flag drops pendingSince and lookupMisses, so 21 keys become 19.
    EXPECT_EQ(task.toJson().size(), 19u);
}

TEST(ImportTask, AMinimalEntryLoadsAsAFreshQueuedTask)
{
    ManualClock clock(loadTime());
    ScopedClock scoped(clock);
    const ImportTask task =
        ImportTask::fromJson(parseJson(R"({"path":"/p","title":"t","baseUrl":"u","indexId":"i"})"));
    EXPECT_EQ(task.stage, "queued");
    EXPECT_EQ(task.id, QString::number(loadTime().microsSinceEpoch()));
    // With no created key, the loaded task's creation time comes from the installed clock.
    EXPECT_EQ(task.created, loadTime());
    EXPECT_FALSE(task.uploaded);
    EXPECT_EQ(task.size, 0);
    // A queued task counts as active.
    EXPECT_TRUE(task.active());
}

TEST(ImportTask, FieldRules)
{
    ManualClock clock(loadTime());
    ScopedClock scoped(clock);
    const QByteArray base = R"({"path":"/p","title":"t","baseUrl":"u","indexId":"i")";
    // A created string that does not parse falls back to the clock instead of throwing.
    EXPECT_EQ(ImportTask::fromJson(parseJson(base + R"(,"created":"no date"})")).created, loadTime());
    // For these keys null is read as absent, so stage becomes queued and the load does not fail.
    EXPECT_EQ(ImportTask::fromJson(parseJson(base + R"(,"created":null,"stage":null,"size":null})")).stage, "queued");
    // A value of the wrong JSON type throws even where it could be converted, such as a quoted
    // number, a fraction or a quoted boolean.
    for (const char* bad : {R"(,"size":"12"})", R"(,"size":1.5})", R"(,"uploaded":"true"})", R"(,"created":5})",
                            R"(,"stage":3})", R"(,"id":12})", R"(,"error":false})"}) {
        EXPECT_THROW(ImportTask::fromJson(parseJson(base + bad)), FormatError) << bad;
    }
    // Each required key is left out once, and leaving out any one of them throws.
    for (const char* missing : {R"({"title":"t","baseUrl":"u","indexId":"i"})", R"({"path":"/p","baseUrl":"u","indexId":"i"})",
                                R"({"path":"/p","title":"t","indexId":"i"})", R"({"path":"/p","title":"t","baseUrl":"u"})"}) {
        EXPECT_THROW(ImportTask::fromJson(parseJson(missing)), FormatError) << missing;
    }
}

TEST(ImportTask, StageLabelsAndActivity)
{
    struct Case {
        const char* stage;
        const char* label;
        bool active;
        bool ready;
    };
    const Case cases[] = {
        {"queued", "等待处理", true, false},     {"checking", "校验文件", true, false},
        {"uploading", "准备解析", true, false},  {"registering", "提交解析", true, false},
        {"parsing", "云端解析中", true, false},  {"submitting", "准备入库", true, false},
        {"indexing", "构建检索索引", true, false}, {"ready", "已入书架", false, true},
        {"failed", "需要处理", false, false},    {"mystery", "处理中", true, false},
    };
    for (const Case& c : cases) {
        ImportTask task(QStringLiteral("u"), QStringLiteral("i"), QStringLiteral("/p"), QStringLiteral("t"));
        // The unknown stage mystery gets a generic label and still counts as active; in this table
        // only ready and failed are inactive.
        task.stage = QString::fromUtf8(c.stage);
        EXPECT_EQ(task.label(), QString::fromUtf8(c.label)) << c.stage;
        EXPECT_EQ(task.active(), c.active) << c.stage;
        EXPECT_EQ(task.ready(), c.ready) << c.stage;
    }
}

TEST(ImportTask, IndexedDocumentNeedsAFinishedRowForTheFile)
{
    // An empty listing never marks a file as indexed.
    EXPECT_FALSE(indexedDocument(Json::array(), QStringLiteral("f")));
    // Rows that are not objects, here a number and a string, are passed over without failing, and
    // a FINISH row for another doc_id does not count.
    const Json running = parseJson(R"([7,"x",{"doc_id":"f","status":"RUNNING"},{"doc_id":"g","status":"FINISH"}])");
    EXPECT_FALSE(indexedDocument(running, QStringLiteral("f")));
    Json finished = running;
    finished.push_back(parseJson(R"({"doc_id":"f","status":"FINISH"})"));
    // A FINISH row for the same doc_id anywhere in the list marks it indexed, even after a RUNNING
    // row for it.
    EXPECT_TRUE(indexedDocument(finished, QStringLiteral("f")));
}
