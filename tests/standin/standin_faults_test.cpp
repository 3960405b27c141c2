#include "standin/standin_fixture.h"

#include "answering/reading_service.h"
#include "core/digests.h"
#include "core/errors.h"

namespace kelvora::test {
namespace {

class StandinFaultsTest : public StandinTest {
protected:
    // A lease announcing `size` bytes and the MD5 `md5`.
    Json lease(ImportApi& api, qint64 size, const QString& md5)
    {
        Json body{{"category", "default"}, {"fileName", "folvane-1-abc.txt"}, {"sizeBytes", std::to_string(size)},
                  {"contentMd5", jsonText(md5)}, {"categoryType", "UNSTRUCTURED"}};
        QString path = ImportApi::leasePath;
        return await(api.request(std::move(path), std::move(body)));
    }

    QString registration(ImportApi& api, const Json& leaseData)
    {
        Json body{{"leaseId", leaseData.at("leaseId")}, {"category", "default"}, {"categoryType", "UNSTRUCTURED"},
                  {"parser", "AUTO_SELECT"}};
        QString path = ImportApi::addFilePath;
        try {
            const Json data = await(api.request(std::move(path), std::move(body)));
            return fromJsonText(data.at("fileId"));
        } catch (const ImportRejected& e) {
            return QStringLiteral("rejected: ") + e.text();
        }
    }
};

// An upload whose bytes differ from what the lease announced is refused
// with status 400, and the file cannot be registered; the same lease then
// takes the right bytes.
TEST_F(StandinFaultsTest, AnUploadWithTheWrongLengthOrMd5IsRefusedAndCannotBeRegistered)
{
    picked.write(QStringLiteral("a.txt"), QByteArrayLiteral("第一章 天地玄黄，宇宙洪荒。"));
    const QString file = picked.file(QStringLiteral("a.txt"));
    const qint64 size = QFileInfo(file).size();
    const QString md5 = md5Base64OfFile(file);
    const QString otherMd5 = QString::fromLatin1(QByteArray(16, 'x').toBase64());
    struct Case {
        const char* name;
        qint64 announced;
        QString md5;
    };
    for (const Case& c : {Case{"longer", size + 1, md5}, Case{"shorter", size - 1, md5}, Case{"md5", size, otherMd5}}) {
        SCOPED_TRACE(c.name);
        ImportApi api(own());
        const Json data = lease(api, c.announced, c.md5);
        EXPECT_EQ(failureOf(api.upload(data.at("param"), file, {})), "文件解析失败（400），可重试。");
        EXPECT_EQ(registration(api, data), "rejected: 百炼未接受请求（FileNotUploaded），请检查设置后重试。");
    }
    ImportApi api(own());
    const Json data = lease(api, size, md5);
    await(api.upload(data.at("param"), file, {}));
    EXPECT_TRUE(registration(api, data).startsWith(QLatin1String("file_")));
}

// A PDF that cannot be parsed: the parse status says so, and the import
// task shows the app's message for it.
TEST_F(StandinFaultsTest, APdfThatCannotBeParsedFailsItsImportWithTheParseMessage)
{
    picked.write(QStringLiteral("坏书.pdf"), QByteArrayLiteral("%PDF-1.4\nthis is not a PDF body\n%%EOF\n"));
    openImports();
    importFiles({picked.file(QStringLiteral("坏书.pdf"))});

    ASSERT_EQ(store->imports.size(), 1);
    const auto task = store->imports.first();
    EXPECT_EQ(task->stage, "failed");
    EXPECT_EQ(task->error, "云端解析失败，请检查文件是否损坏、加密或缺少可读内容。");
    EXPECT_EQ(task->cloudStatus, "PARSE_FAILED");
    EXPECT_TRUE(store->books.isEmpty());

    ImportApi api(own());
    QString path = ImportApi::describePath;
    const Json status = await(api.request(std::move(path), Json{{"fileId", jsonText(task->fileId)}}));
    EXPECT_EQ(status.at("status"), "PARSE_FAILED");
    EXPECT_EQ(status.at("parseMessage"), "the PDF cannot be opened");
}

// A search on a knowledge base the stand-in does not serve fails with the
// app's search message; an index job for it is refused.
TEST_F(StandinFaultsTest, ASearchOnAnUnknownKnowledgeBaseFails)
{
    const ConnectionSettings unknown = own(QStringLiteral("kb-unknown"));
    CostLedger ledger(data.path());
    await(ledger.load());
    ReadingService reading(unknown, ledger, QStringLiteral("qa-1"));
    const Book book{QStringLiteral("file_1"), QStringLiteral("伤寒论"), QStringLiteral("/books/a.pdf")};
    EXPECT_EQ(failureOf(reading.ask(QStringLiteral("太阳病有什么表现？"), {book}, {}, [](const QString&) {})),
              "知识库检索失败，请检查检索服务与知识库 ID。");

    ImportApi api(unknown);
    EXPECT_EQ(failureOf(api.submit(QStringLiteral("kb-unknown"), QStringLiteral("file_1"))),
              "百炼未接受请求（Index.NotFound），请检查设置后重试。");
}

// A wrong key gets status 401, which the app reads as a wrong key.
TEST_F(StandinFaultsTest, AWrongKeyIsRefusedWithStatus401)
{
    ConnectionSettings wrong = own();
    wrong.set(ConnectionSettings::apiKey, QStringLiteral("sk-wrong"));
    CostLedger ledger(data.path());
    await(ledger.load());
    ReadingService reading(wrong, ledger, QStringLiteral("qa-1"));
    QString path = ReadingService::searchPath;
    EXPECT_EQ(failureOf(reading.post(std::move(path), Json::object(), QStringLiteral("检索"))),
              "密钥无效或无权限，请检查服务设置。");
}

} // namespace
} // namespace kelvora::test
