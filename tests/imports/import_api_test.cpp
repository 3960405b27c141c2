/*
 * Drives ImportApi against the fake knowledge base and checks what reaches the wire and the cost
 * ledger. Every import request is compared in its exact form, both for the own connection, which
 * calls the API paths directly, and for the managed one, where each call is wrapped in a proxy
 * request; sent() flattens both into one shape so a single table of expected fields serves both.
 * Other cases pin how answers become refusals or failures, which connection settings and upload
 * addresses are refused before anything is sent, and how the file, category and index lookups page
 * through lists.
 */
#include "imports/import_fixture.h"

#include "core/digests.h"
#include "core/files.h"

namespace kelvora::test {
namespace {

using namespace std::chrono_literals;

class ImportApiTest : public ImportTest {
protected:
    // Each client writes to the store's ledger under operation import-7 and title 红楼梦, which is
    // the title the ledger labels then carry.
    std::unique_ptr<ImportApi> api(const ConnectionSettings& s)
    {
        auto client = std::make_unique<ImportApi>(s, deadlines);
        client->ledger = &store->ledger;
        client->operation = QStringLiteral("import-7");
        client->title = QStringLiteral("红楼梦");
        return client;
    }

    // The API requests the fake received, as (method, API path, parameters),
    // unwrapping the managed proxy.
    struct Sent {
        QByteArray method;
        QString path;
        Json params;
    };
    // Proxy requests carry the real path and body inside their JSON; direct /api/ requests merge
    // the body with the URL query, whose values become JSON text, so page_size compares as the
    // string "100". Other requests, such as upload PUTs, are left out.
    QList<Sent> sent() const
    {
        QList<Sent> out;
        for (const RecordedRequest& r : cloud.server.requests()) {
            if (r.path == QLatin1String("/kelvora-auth/proxy")) {
                const Json proxy = r.json();
                out.append({r.method, fromJsonText(proxy.at("path")), proxy.at("body")});
            } else if (r.path.startsWith(QLatin1String("/api/"))) {
                Json params = r.body.isEmpty() ? Json::object() : r.json();
                for (const auto& [k, v] : r.query.queryItems(QUrl::FullyDecoded)) params[k.toStdString()] = jsonText(v);
                out.append({r.method, r.path, params});
            }
        }
        return out;
    }

    // Keys come in the object's own iteration order, so the expected lists check order as well as
    // names.
    static QStringList keys(const Json& obj)
    {
        QStringList out;
        for (auto it = obj.begin(); it != obj.end(); ++it) out << QString::fromStdString(it.key());
        return out;
    }
};

// The import flow's requests in their exact wire forms, with both connections.
TEST_F(ImportApiTest, WholeImportSendsEachRequestInItsWireForm)
{
    // Both connections run in one test, so the ledger count at its end covers both runs.
    for (const bool managedMode : {false, true}) {
        SCOPED_TRACE(managedMode ? "managed" : "own");
        cloud.server.clearRequests();
        settings = managedMode ? managed() : own();
        // The controller is reopened so the changed settings take effect before the add.
        reopen();
        const QString name = managedMode ? QStringLiteral("二.txt") : QStringLiteral("一.txt");
        add({pick(name, managedMode ? "managed book" : "own book")});
        settle();
        auto t = store->imports.last();
        ASSERT_EQ(t->stage, "ready") << t->error.toStdString();

        // For each path, the exact parameter names in order; any path outside this table fails the
        // test.
        QHash<QString, QStringList> expected = {
            {ImportApi::leasePath, {"category", "fileName", "sizeBytes", "contentMd5", "categoryType"}},
            {ImportApi::addFilePath, {"leaseId", "category", "categoryType", "parser"}},
            {ImportApi::describePath, {"fileId"}},
            {ImportApi::jobCreatePath, {"indexId", "sourceType", "docIds", "chunkMode", "chunkSize", "overlapSize", "enableHeaders"}},
            {ImportApi::jobStatusPath, {"index_id", "job_id", "page_size"}}};
        QSet<QString> seen;
        for (const Sent& s : sent()) {
            SCOPED_TRACE(s.path.toStdString());
            ASSERT_TRUE(expected.contains(s.path));
            seen.insert(s.path);
            EXPECT_EQ(keys(s.params), expected.value(s.path));
            const bool get = s.path == ImportApi::jobStatusPath;
            // Only the job status query uses GET, and only on the own connection; through the
            // proxy every call is a POST.
            EXPECT_EQ(s.method, (get && !managedMode) ? "GET" : "POST");
        }
        // Each expected path was seen at least once.
        EXPECT_EQ(seen.size(), expected.size());

        // The lease request comes first, and its size is sent as a decimal string.
        const Json lease = sent().first().params;
        EXPECT_EQ(lease["category"], "default");
        EXPECT_EQ(fromJsonText(lease["fileName"]), t->cloudName);
        EXPECT_EQ(lease["sizeBytes"], std::to_string(t->size));
        EXPECT_EQ(fromJsonText(lease["contentMd5"]), t->md5);
        EXPECT_EQ(lease["categoryType"], "UNSTRUCTURED");
        for (const Sent& s : sent()) {
            if (s.path == ImportApi::addFilePath) {
                EXPECT_EQ(s.params["parser"], "AUTO_SELECT");
                EXPECT_EQ(fromJsonText(s.params["leaseId"]), t->leaseId);
            }
            if (s.path == ImportApi::jobCreatePath) {
                // Chunks of 1600 with 160 of overlap, headers off, over the one file registered.
                EXPECT_EQ(s.params, (Json{{"indexId", "kb-1"}, {"sourceType", "DATA_CENTER_FILE"},
                                          {"docIds", Json::array({jsonText(t->fileId)})}, {"chunkMode", "length"},
                                          {"chunkSize", 1600}, {"overlapSize", 160}, {"enableHeaders", false}}));
            }
            if (s.path == ImportApi::jobStatusPath && !managedMode) {
                EXPECT_EQ(s.params, (Json{{"index_id", "kb-1"}, {"job_id", jsonText(t->jobId)}, {"page_size", "100"}}));
            }
        }
        // The upload went to the lease's address with its headers, and the sink got the file.
        const RecordedRequest put = cloud.server.requests(FakeKnowledgeBase::uploadPrefix + t->leaseId).value(0);
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.headers.value("x-bailian-extra"), "lease");
        EXPECT_EQ(put.bodySha256, t->hash);
        EXPECT_EQ(put.bodySize, t->size);
        if (managedMode) {
            // Every proxy call carries the managed token and names the task's import operation.
            for (const RecordedRequest& r : cloud.server.requests(QStringLiteral("/kelvora-auth/proxy"))) {
                EXPECT_EQ(r.headers.value("authorization"), "Bearer token-1");
                EXPECT_EQ(r.json()["operation"], ("import-" + t->id).toStdString());
            }
        } else {
            for (const RecordedRequest& r : cloud.server.requests()) {
                if (r.path.startsWith(QLatin1String("/api/"))) {
                    EXPECT_EQ(r.headers.value("authorization"), "Bearer sk-test");
                }
            }
        }
    }
    // Only the own connection wrote ledger records: one parse, one index job.
    ASSERT_EQ(store->ledger.events().size(), 2);
    const CostEvent parse = store->ledger.events()[0];
    const CostEvent embed = store->ledger.events()[1];
    EXPECT_EQ(parse.kind, "parse");
    EXPECT_EQ(parse.label, "解析 · 一");
    EXPECT_EQ(embed.kind, "embedding");
    EXPECT_EQ(embed.label, "构建索引 · 一");
    EXPECT_EQ(parse.status, "returned");
    EXPECT_EQ(embed.status, "returned");
    EXPECT_EQ(parse.operation, "import-" + store->imports.first()->id);
}

TEST_F(ImportApiTest, PaidRequestIsOnDiskBeforeItIsSent)
{
    QString seenOnDisk;
    // The picker runs as the request reaches the server, so reading the cost file there shows what
    // was on disk before the request went out. It injects no fault.
    cloud.knowledge.faultPicker = [&](const QString& path) -> std::optional<KbFault> {
        if (path == ImportApi::addFilePath) seenOnDisk = QString::fromUtf8(files::readAll(dir.file("profile/costs.json")));
        return std::nullopt;
    };
    auto client = api(own());
    Json body{{"leaseId", "none"}};
    EXPECT_THROW(await(client->request(ImportApi::addFilePath, body)), ImportRejected);
    // A pending record labelled with the client's title was already written when the request
    // arrived.
    EXPECT_TRUE(seenOnDisk.contains(QStringLiteral("\"status\":\"pending\""))) << seenOnDisk.toStdString();
    EXPECT_TRUE(seenOnDisk.contains(QStringLiteral("解析 · 红楼梦")));
}

TEST_F(ImportApiTest, TimeoutOfRegistrationLeavesRecordUnknownAndIsNotARefusal)
{
    // The registration request gets no answer, so only an expired deadline can end the call.
    cloud.knowledge.fault(ImportApi::addFilePath, KbFault::deadline());
    auto client = api(own());
    auto call = client->request(ImportApi::addFilePath, Json{{"leaseId", "x"}});
    // Deadlines are expired only after the request was received and a deadline is armed; expiring
    // earlier would find nothing to expire.
    runUntil([&] { return cloud.knowledge.silences == 1 && deadlines.pending() > 0; });
    deadlines.expireAll();
    // The call must end with TimeoutError: neither success nor ImportRejected passes.
    try {
        await(std::move(call));
        FAIL() << "no failure";
    } catch (const ImportRejected&) {
        FAIL() << "a time-out is not a refusal";
    } catch (const TimeoutError&) {
    }
    ASSERT_EQ(store->ledger.events().size(), 1);
    // After a time-out the record stays unknown, since whether the request was charged cannot be
    // told.
    EXPECT_EQ(store->ledger.events()[0].status, "unknown");
}

// One scripted answer, whether it must come out as ImportRejected rather than another UserError,
// and the text expected.
struct AnswerCase {
    const char* name;
    ScriptedReply reply;
    bool rejected;
    QString message;
};

TEST_F(ImportApiTest, AnswersAreAcceptedRefusedOrFailedAsTheyDeserve)
{
    // Answers refused by their body use the first template, which names the code or a placeholder;
    // answers refused by HTTP status use the second, which names the status.
    const QString refused = QStringLiteral("百炼未接受请求（%1），请检查设置后重试。");
    const QString refusedStatus = QStringLiteral("百炼未接受请求（%1），请检查连接、权限或余额后重试。");
    // A false success flag, a code, a numeric status, status FAILED, a status_code and a
    // non-object body are refusals; a body without data and any 5xx are failures, not refusals.
    const QList<AnswerCase> cases = {
        {"success false", ScriptedReply::json(Json{{"success", false}, {"data", Json::object()}}), true, refused.arg("未知状态")},
        {"other code", ScriptedReply::json(Json{{"code", "Throttled"}, {"data", Json::object()}}), true, refused.arg("Throttled")},
        {"numeric status 400", ScriptedReply::json(Json{{"status", 400}, {"data", Json::object()}}), true, refused.arg("未知状态")},
        {"status FAILED", ScriptedReply::json(Json{{"status", "FAILED"}, {"data", Json::object()}}), true, refused.arg("未知状态")},
        {"status_code 500", ScriptedReply::json(Json{{"status_code", 500}, {"code", "Bad"}, {"data", Json::object()}}), true, refused.arg("Bad")},
        {"not an object", ScriptedReply::raw("[1,2]"), true, refused.arg("格式错误")},
        {"no data", ScriptedReply::json(Json{{"success", true}}), false, ImportApi::missingData},
        {"400", ScriptedReply::json(Json::object(), 400), true, refusedStatus.arg(400)},
        {"401", ScriptedReply::json(Json::object(), 401), true, refusedStatus.arg(401)},
        {"413", ScriptedReply::json(Json::object(), 413), true, refusedStatus.arg(413)},
        {"429", ScriptedReply::json(Json::object(), 429), true, refusedStatus.arg(429)},
        {"500", ScriptedReply::json(Json::object(), 500), false, QStringLiteral("百炼请求失败（500），请检查连接、权限或余额后重试。")},
        {"503", ScriptedReply::json(Json::object(), 503), false, QStringLiteral("百炼请求失败（503），请检查连接、权限或余额后重试。")},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.knowledge.fault(ImportApi::addFilePath, KbFault{c.reply, false});
        auto client = api(own());
        try {
            await(client->request(ImportApi::addFilePath, Json{{"leaseId", "x"}}));
            ADD_FAILURE() << "no failure";
        } catch (const ImportRejected& e) {
            EXPECT_TRUE(c.rejected);
            EXPECT_EQ(e.text(), c.message);
        } catch (const UserError& e) {
            EXPECT_FALSE(c.rejected);
            EXPECT_EQ(e.text(), c.message);
        }
        // Whatever the answer, the call's ledger record ends unknown.
        EXPECT_EQ(store->ledger.events().last().status, "unknown");
    }
    // A text status other than "FAILED" is accepted.
    cloud.knowledge.fault(ImportApi::describePath,
                          KbFault{ScriptedReply::json(Json{{"status", "RUNNING"}, {"request_id", "r-9"}, {"data", Json{{"a", 1}}}}), false});
    // A text status other than FAILED is accepted and the data object is returned as is.
    EXPECT_EQ(await(api(own())->request(ImportApi::describePath, Json{{"fileId", "f"}})), (Json{{"a", 1}}));
}

TEST_F(ImportApiTest, ManagedModeNeverRefusesAndWritesNoLedger)
{
    // On the managed connection a 400 is a plain UserError, and a body without data gives the
    // managed message.
    cloud.knowledge.fault(ImportApi::addFilePath, KbFault::status(400));
    auto client = api(managed());
    try {
        await(client->request(ImportApi::addFilePath, Json{{"leaseId", "x"}}));
        FAIL() << "no failure";
    } catch (const ImportRejected&) {
        FAIL() << "managed mode raised a refusal";
    } catch (const UserError&) {
    }
    cloud.knowledge.fault(ImportApi::describePath, KbFault{ScriptedReply::json(Json{{"success", true}}), false});
    EXPECT_EQ(failureOf(client->request(ImportApi::describePath, Json{{"fileId", "f"}})), ImportApi::managedMissingData);
    // Managed calls write no ledger record.
    EXPECT_TRUE(store->ledger.events().isEmpty());
}

TEST_F(ImportApiTest, InvalidOwnConnectionSendsNothing)
{
    const auto with = [this](const QString& key, const QString& value) {
        ConnectionSettings s = own();
        s.set(key, value);
        return s;
    };
    // Plain http, an outside host, look-alike hosts that only contain localhost, an empty address
    // and an empty key are each refused before any request.
    const QList<ConnectionSettings> invalid = {
        with(ConnectionSettings::baseUrl, cloud.server.url("dashscope.localhost").replace("https:", "http:")),
        with(ConnectionSettings::baseUrl, QStringLiteral("https://dashscope.example.com")),
        with(ConnectionSettings::baseUrl, QStringLiteral("https://evil-localhost")),
        with(ConnectionSettings::baseUrl, QStringLiteral("https://localhost.evil.com")),
        with(ConnectionSettings::baseUrl, QString()),
        with(ConnectionSettings::apiKey, QString()),
    };
    for (const ConnectionSettings& s : invalid) {
        SCOPED_TRACE(s.toJsonText().toStdString());
        EXPECT_EQ(failureOf(api(s)->request(ImportApi::addFilePath, Json{{"leaseId", "x"}})), ImportApi::invalidConnection);
    }
    EXPECT_TRUE(cloud.server.requests().isEmpty());
    EXPECT_TRUE(store->ledger.events().isEmpty());
}

TEST_F(ImportApiTest, BaseAddressPathIsReplacedByTheApiPath)
{
    ConnectionSettings s = own();
    // A base address with a path of its own still reaches the index list path, its path replaced.
    s.set(ConnectionSettings::baseUrl, cloud.modelUrl() + QStringLiteral("/compatible-mode/v1"));
    // One filler entry keeps the look-up to one page, so exactly one request is seen.
    cloud.knowledge.fillerIndexEntries = 1;
    await(api(s)->findIndexed(QStringLiteral("kb-1"), QStringLiteral("x")));
    ASSERT_EQ(cloud.server.requests().size(), 1);
    EXPECT_EQ(cloud.server.requests()[0].path, ImportApi::indexListPath);
}

TEST_F(ImportApiTest, FindIndexedReadsOnlyThePagesItNeeds)
{
    // 25 entries at 10 a page need 3 pages (10, 10, 5), asked as pageNumber 1, 2 and 3, because
    // the sought id is on none of them.
    cloud.knowledge.fillerIndexEntries = 25;
    EXPECT_FALSE(await(api(own())->findIndexed(QStringLiteral("kb-1"), QStringLiteral("missing"))));
    const auto pages = cloud.server.requests(ImportApi::indexListPath);
    ASSERT_EQ(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i].json(), (Json{{"indexId", "kb-1"}, {"pageNumber", i + 1}, {"pageSize", 10}}));
    }

    cloud.server.clearRequests();
    // Without a total count in the answer only the first page is read.
    cloud.knowledge.omitTotalCount = true;
    EXPECT_FALSE(await(api(own())->findIndexed(QStringLiteral("kb-1"), QStringLiteral("missing"))));
    EXPECT_EQ(cloud.server.requests(ImportApi::indexListPath).size(), 1);

    // An entry on the third page is found there.
    cloud.knowledge.omitTotalCount = false;
    cloud.knowledge.fillerIndexEntries = 0;
    // With 23 entries, d21 is the 22nd, so it is found on page 3, which holds entries 21 to 23.
    for (int i = 0; i < 23; ++i) cloud.knowledge.entries.append({QStringLiteral("d%1").arg(i), QStringLiteral("j%1").arg(i), 9});
    const std::optional<Json> row = await(api(own())->findIndexed(QStringLiteral("kb-1"), QStringLiteral("d21")));
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["ingestion_id"], "j21");

    // Managed mode asks the service's own look-up.
    cloud.server.clearRequests();
    const std::optional<Json> managedRow = await(api(managed())->findIndexed(QStringLiteral("kb-1"), QStringLiteral("d3")));
    ASSERT_TRUE(managedRow);
    EXPECT_EQ((*managedRow)["doc_id"], "d3");
    // On the managed connection one request to the service's own look-up replaces the paging.
    EXPECT_EQ(cloud.server.requests().value(0).path, "/kelvora-auth/indexed");
    EXPECT_FALSE(await(api(managed())->findIndexed(QStringLiteral("kb-1"), QStringLiteral("none"))));
}

TEST_F(ImportApiTest, FindRegisteredMatchesNamesWithOrWithoutExtension)
{
    const QString name = QStringLiteral("folvane-1-abc.pdf");
    // file-8's name shares the prefix, so only an exact match of the name or its stem may give
    // file-9.
    cloud.knowledge.files.append({QStringLiteral("file-9"), name, 0, {}});
    cloud.knowledge.files.append({QStringLiteral("file-8"), QStringLiteral("folvane-1-abcd.pdf"), 0, {}});
    for (const bool stems : {false, true}) {
        // The lookup must find file-9 whether the listing shows names with or without their
        // extension.
        cloud.knowledge.listNamesWithoutExtension = stems;
        EXPECT_EQ(await(api(own())->findRegistered(name)), std::optional<QString>(QStringLiteral("file-9")));
    }
    EXPECT_FALSE(await(api(own())->findRegistered(QStringLiteral("folvane-2-abc.pdf"))));
    const RecordedRequest list = cloud.server.requests(ImportApi::listFilePath).value(0);
    // Files are listed by the name's stem in the default category, at most 20; categories are
    // listed as UNSTRUCTURED, at most 100.
    EXPECT_EQ(list.json(), (Json{{"categoryId", "cat-default"}, {"fileName", "folvane-1-abc"}, {"maxResult", 20}}));
    EXPECT_EQ(cloud.server.requests(ImportApi::listCategoryPath).value(0).json(),
              (Json{{"type", "UNSTRUCTURED"}, {"maxResult", 100}}));
}

TEST_F(ImportApiTest, CategoryPagingFollowsTokensAndStopsWithoutProgress)
{
    cloud.knowledge.files.append({QStringLiteral("file-9"), QStringLiteral("n.txt"), 0, {}});
    const Json other{{"categoryId", "c-1"}, {"isDefault", false}};
    // The first page has only a non-default category and a next token; the second has the default
    // c-2, which the file listing then uses.
    cloud.knowledge.categoryPages = {Json{{"categoryList", Json::array({other})}, {"hasNext", true}, {"nextToken", "page-1"}},
                                     Json{{"categoryList", Json::array({Json{{"categoryId", "c-2"}, {"isDefault", true}}})}}};
    EXPECT_EQ(await(api(own())->findRegistered(QStringLiteral("n.txt"))), std::optional<QString>(QStringLiteral("file-9")));
    EXPECT_EQ(cloud.server.requests(ImportApi::listCategoryPath).value(1).json()["nextToken"], "page-1");
    EXPECT_EQ(cloud.server.requests(ImportApi::listFilePath).value(0).json()["categoryId"], "c-2");

    // A repeated token, a next page promised without a token, and an end with no default category
    // each stop the search with their own failure.
    cloud.knowledge.categoryPages = {Json{{"categoryList", Json::array({other})}, {"hasNext", true}, {"nextToken", "page-1"}},
                                     Json{{"categoryList", Json::array()}, {"hasNext", true}, {"nextToken", "page-1"}}};
    EXPECT_EQ(failureOf(api(own())->findRegistered(QStringLiteral("n.txt"))), ImportApi::categoryPagingStuck);
    cloud.knowledge.categoryPages = {Json{{"categoryList", Json::array({other})}, {"hasNext", true}}};
    EXPECT_EQ(failureOf(api(own())->findRegistered(QStringLiteral("n.txt"))), ImportApi::categoryPagingStuck);
    cloud.knowledge.categoryPages = {Json{{"categoryList", Json::array({other})}, {"hasNext", false}}};
    EXPECT_EQ(failureOf(api(own())->findRegistered(QStringLiteral("n.txt"))), ImportApi::noDefaultCategory);
}

TEST_F(ImportApiTest, UploadStreamsToTheLeaseAddressOnly)
{
    // 3 << 20 is 3,145,728 bytes, large enough for progress to be reported more than once.
    const QString file = pick(QStringLiteral("book.txt"), QByteArray(3 << 20, 'k'));
    auto client = api(own());
    const Json lease = await(client->request(ImportApi::leasePath,
                                             Json{{"fileName", "book.txt"}, {"sizeBytes", std::to_string(3 << 20)}}));
    QList<qint64> totals;
    // Progress totals never go down and end at the file's full size.
    await(client->upload(lease["param"], file, [&totals](qint64 sent) { totals << sent; }));
    ASSERT_FALSE(totals.isEmpty());
    EXPECT_EQ(totals.last(), 3 << 20);
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    const auto lease1 = cloud.knowledge.leases.value(fromJsonText(lease["leaseId"]));
    EXPECT_EQ(lease1.sha256, sha256HexOfFile(file));
    EXPECT_TRUE(lease1.uploaded);

    // Plain http, an outside host, look-alikes and an empty address are each refused as upload
    // addresses.
    const QStringList refused = {cloud.server.url("upload.localhost").replace("https:", "http:") + "/upload/x",
                                 QStringLiteral("https://upload.example.com/upload/x"),
                                 QStringLiteral("https://uploadlocalhost/upload/x"),
                                 QStringLiteral("https://localhost.example.com/upload/x"), QString()};
    for (const QString& address : refused) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_EQ(failureOf(client->upload(Json{{"url", jsonText(address)}}, file, {})), ImportApi::invalidUploadAddress);
    }
    cloud.knowledge.uploadStatus = 403;
    // A 403 from the upload address gives the retryable message with that status.
    EXPECT_EQ(failureOf(client->upload(lease["param"], file, {})), QStringLiteral("文件解析失败（403），可重试。"));
}

} // namespace
} // namespace kelvora::test
