// The app's own clients (phone session, managed-service client, knowledge
// base client in managed mode) against the real service over loopback TLS.
#include "accounts/phone_auth.h"
#include "answering/cloud_service.h"
#include "core/errors.h"
#include "imports/import_api.h"
#include "service/service_world.h"
#include "support/await.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

const QString limitReached = QStringLiteral("今日提问次数已用完，请明天再试。");

Json question()
{
    return Json{{"operation", "qa-1"}, {"bookIds", Json::array({"file-1"})}};
}

QString failureOfRequest(CloudService& cloud, const QString& path, const Json& body)
{
    return failureOf(cloud.request(path, body));
}

} // namespace

TEST(AppAgainstService, SignsInCountsQuestionsUpToTheLimitAndSignsOut)
{
    ServiceWorld world({}, [](service::ServiceConfig& c) { c.newAccountQuestionLimit = 2; });
    TempFolder root;
    PhoneAuth auth(root.path());
    await(auth.initialize());

    const QString requestId = await(auth.sendCode(QStringLiteral("13800138001")));
    const std::string code = world.sms.codeFor("13800138001");
    ASSERT_EQ(code.size(), 6u);
    await(auth.verify(requestId, QString::fromStdString(code), true));
    ASSERT_TRUE(auth.authenticated());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-f0-9]{32}$")).match(auth.userId()).hasMatch());
    EXPECT_EQ(auth.phone(), "13800138001");
    await(auth.checkOnline());

    ConnectionSettings settings = world.managedSettings(auth.token().toStdString());
    HttpClient client;
    CloudService cloud(settings, client);
    await(cloud.connect());
    EXPECT_EQ(settings.value(ConnectionSettings::knowledgeBaseId), "kb-1");
    EXPECT_EQ(settings.value(ConnectionSettings::retrievalAgentId), "agent-1");
    EXPECT_EQ(settings.value(ConnectionSettings::serviceAdmin), "false");

    await(cloud.request(QStringLiteral("/question"), question()));
    await(cloud.request(QStringLiteral("/question"), question()));
    // Refused at the limit with the service's own words, as the user sees them.
    EXPECT_EQ(failureOfRequest(cloud, QStringLiteral("/question"), question()), limitReached);
    const Json profile = await(cloud.request(QStringLiteral("/profile"), std::nullopt, true));
    EXPECT_EQ(profile["enabled"], true);
    EXPECT_EQ(profile["admin"], false);
    EXPECT_EQ(profile["questionsUsed"], 2);
    EXPECT_EQ(profile["questionLimit"], 2);
    EXPECT_EQ(profile["booksUsed"], 0);

    // A new Beijing day starts the count afresh.
    world.offset += 86400;
    await(cloud.request(QStringLiteral("/question"), question()));
    EXPECT_EQ(await(cloud.request(QStringLiteral("/profile"), std::nullopt, true))["questionsUsed"], 1);

    const std::string token = auth.token().toStdString();
    await(auth.signOut());
    EXPECT_FALSE(auth.authenticated());
    EXPECT_EQ(world.call("GET", QStringLiteral("/me"), token).status, 401);
    EXPECT_EQ(failureOfRequest(cloud, QStringLiteral("/question"), question()), "登录已失效，请重新登录。");
}

TEST(AppAgainstService, AdministratorChangesAnotherAccountsLimitsAndEnablement)
{
    ServiceWorld world;
    const std::string adminToken = world.signIn(ServiceWorld::adminPhone);
    const std::string userToken = world.signIn("13800138002");
    const std::string userId = world.userIdOf(userToken);

    ConnectionSettings adminSettings = world.managedSettings(adminToken);
    ConnectionSettings userSettings = world.managedSettings(userToken);
    HttpClient client;
    CloudService admin(adminSettings, client);
    CloudService user(userSettings, client);
    await(admin.connect());
    EXPECT_EQ(adminSettings.value(ConnectionSettings::serviceAdmin), "true");

    const Json users = await(admin.request(QStringLiteral("/admin/users"), std::nullopt, true))["users"];
    ASSERT_EQ(users.size(), 2u);
    const auto byPhone = [&](const std::string& phone) {
        for (const Json& u : users) {
            if (u["phone"] == phone) return u;
        }
        return Json();
    };
    EXPECT_EQ(byPhone(ServiceWorld::adminPhone)["admin"], true);
    const Json listed = byPhone("13800138002");
    EXPECT_EQ(listed["userId"], userId);
    EXPECT_EQ(listed["admin"], false);
    EXPECT_EQ(listed["enabled"], true);
    EXPECT_EQ(listed["questionsUsed"], 0);

    // The pane sends the id back as received, with the new limits.
    await(admin.request(QStringLiteral("/admin/users"),
                        Json{{"userId", listed["userId"]}, {"enabled", true}, {"questionLimit", 0}, {"bookLimit", nullptr}}));
    Json profile = await(user.request(QStringLiteral("/profile"), std::nullopt, true));
    EXPECT_EQ(profile["questionLimit"], 0);
    EXPECT_TRUE(profile["bookLimit"].is_null());
    EXPECT_EQ(failureOfRequest(user, QStringLiteral("/question"), question()), limitReached);

    await(admin.request(QStringLiteral("/admin/users"),
                        Json{{"userId", userId}, {"enabled", false}, {"questionLimit", nullptr}, {"bookLimit", nullptr}}));
    EXPECT_EQ(failureOfRequest(user, QStringLiteral("/question"), question()), "账号尚未开通或已停用，请联系管理员。");
    EXPECT_EQ(await(user.request(QStringLiteral("/profile"), std::nullopt, true))["enabled"], false);

    // Refusals of bad changes, and of turning an administrator off.
    EXPECT_EQ(failureOfRequest(admin, QStringLiteral("/admin/users"),
                               Json{{"userId", userId}, {"enabled", true}, {"questionLimit", 1000001}, {"bookLimit", nullptr}}),
              "账号设置不正确：限额须为 0 至 1000000 的整数或不限。");
    EXPECT_EQ(failureOfRequest(admin, QStringLiteral("/admin/users"),
                               Json{{"userId", world.userIdOf(adminToken)}, {"enabled", false}, {"questionLimit", nullptr},
                                    {"bookLimit", nullptr}}),
              "管理员账号不能停用。");
}

TEST(AppAgainstService, ManagedImportGoesThroughTheProxyAndStaysWithItsAccount)
{
    ServiceWorld world;
    const std::string ownerToken = world.signIn("13800138003");
    const std::string otherToken = world.signIn("13800138004");
    TempFolder files;
    writeNoise(files.file(QStringLiteral("book.txt")), 4096, 7);

    ImportApi api(world.managedSettings(ownerToken));
    api.operation = QStringLiteral("import-task-1");
    const Json lease = await(api.request(ImportApi::leasePath,
                                         Json{{"category", "default"}, {"fileName", "book-1.txt"}, {"sizeBytes", "4096"},
                                              {"contentMd5", "md5"}, {"categoryType", "UNSTRUCTURED"}}));
    qint64 sent = 0;
    await(api.upload(lease["param"], files.file(QStringLiteral("book.txt")), [&](qint64 total) { sent = total; }));
    EXPECT_EQ(sent, 4096);
    const Json registration = Json{{"leaseId", lease["leaseId"]}, {"category", "default"},
                                   {"categoryType", "UNSTRUCTURED"}, {"parser", "AUTO_SELECT"}};
    const QString fileId = fromJsonText(await(api.request(ImportApi::addFilePath, registration))["fileId"]);
    ASSERT_FALSE(fileId.isEmpty());
    // The same registration under the same operation is answered from memory: one paid call.
    EXPECT_EQ(fromJsonText(await(api.request(ImportApi::addFilePath, registration))["fileId"]), fileId);
    EXPECT_EQ(world.cloud.knowledge.registrations(QStringLiteral("book-1.txt")), 1);

    await(api.request(ImportApi::describePath, Json{{"fileId", jsonText(fileId)}}));
    const QString jobId = fromJsonText(await(api.submit(QStringLiteral("kb-1"), fileId))["ingestionId"]);
    await(api.request(ImportApi::jobStatusPath, Json{{"index_id", "kb-1"}, {"job_id", jsonText(jobId)}, {"page_size", 100}}, true));
    const std::optional<Json> row = await(api.findIndexed(QStringLiteral("kb-1"), fileId));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(fromJsonText((*row)["doc_id"]), fileId);
    EXPECT_EQ(await(api.findRegistered(QStringLiteral("book-1.txt"))), std::optional<QString>(fileId));

    // The provider saw the operator's key, never the user's token.
    for (const RecordedRequest& r : world.cloud.server.requests()) {
        if (r.path.startsWith(QLatin1String("/api/"))) {
            EXPECT_EQ(r.headers.value("authorization"), "Bearer sk-operator-secret-key");
        }
    }
    HttpClient client;
    ConnectionSettings ownerSettings = world.managedSettings(ownerToken);
    EXPECT_EQ(await(CloudService(ownerSettings, client).request(QStringLiteral("/profile"), std::nullopt, true))["booksUsed"], 1);

    // Another account neither sees nor touches the file, its job or its entry.
    ImportApi other(world.managedSettings(otherToken));
    const QString notYours = QStringLiteral("无权访问该文件。");
    EXPECT_EQ(failureOf(other.request(ImportApi::describePath, Json{{"fileId", jsonText(fileId)}})), notYours);
    EXPECT_EQ(failureOf(other.request(ImportApi::jobStatusPath,
                                      Json{{"index_id", "kb-1"}, {"job_id", jsonText(jobId)}, {"page_size", 100}}, true)),
              notYours);
    EXPECT_EQ(failureOf(other.findIndexed(QStringLiteral("kb-1"), fileId)), notYours);
    EXPECT_EQ(await(other.findRegistered(QStringLiteral("book-1.txt"))), std::nullopt);
    EXPECT_EQ(failureOf(other.request(QStringLiteral("/api/v1/indices/rag/index/delete_file"),
                                      Json{{"index_id", "kb-1"}, {"doc_ids", Json::array({jsonText(fileId)})}})),
              notYours);
    EXPECT_EQ(failureOf(other.request(QStringLiteral("/api/v1/connector/dash/deleteFile"), Json{{"fileId", jsonText(fileId)}})),
              notYours);
    const Json search{{"query", "q"}, {"kb_search_configs", Json::array({Json{{"id", "kb-1"},
                          {"search_filters", Json::array({Json{{"doc_id", Json::array({jsonText(fileId)})}}})}}})}};
    EXPECT_EQ(failureOf(other.request(QStringLiteral("/api/v1/indices/knowledge/search"), search)), notYours);
    // None of the refused requests reached the provider.
    EXPECT_TRUE(world.cloud.server.requests(QStringLiteral("/api/v1/connector/dash/deleteFile")).isEmpty());
    EXPECT_TRUE(world.cloud.server.requests(QStringLiteral("/api/v1/indices/knowledge/search")).isEmpty());
}
