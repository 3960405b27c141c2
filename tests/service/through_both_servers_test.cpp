// The whole system on one machine, as scripts/run starts it: the app in
// managed mode signs in to the real managed service, which forwards every
// provider request with the operator's key to the provider stand-in. Imports
// and questions go through the app's own code over loopback TLS, and every
// quote is found on its page by the reader's own quote locator.
#include "accounts/phone_auth.h"
#include "answering/reading_service.h"
#include "core/text_rules.h"
#include "quotes/quote_locator.h"
#include "service/service_world.h"
#include "standin/standin_fixture.h"
#include "support/pdf_fixtures.h"

namespace kelvora::test {
namespace {

// The passage that answers the question sits on the second page, so a page
// number off by one would not find it.
const QStringList bookPages = {
    QStringLiteral("第一章 麻黄汤\n麻黄汤由麻黄、桂枝、杏仁、甘草四味药组成。\n主治太阳伤寒，恶寒发热，无汗而喘。"),
    QStringLiteral("第二章 桂枝汤\n桂枝汤由桂枝、芍药、甘草、生姜、大枣五味药组成。\n主治太阳中风，发热汗出，恶风脉缓。"),
    QStringLiteral("第三章 小柴胡汤\n小柴胡汤和解少阳，主治往来寒热，胸胁苦满。\n默默不欲饮食，心烦喜呕。"),
};
const QString notes = QStringLiteral("读书笔记\n桂枝汤调和营卫，是仲景群方之魁。服药后啜热稀粥一升余，以助药力。\n"
                                     "另记：白虎汤清气分实热，主治大热大汗，大渴脉洪大。\n");
const std::string bothServersPhone = "13800138002";

class ThroughBothServersTest : public StandinTest {
protected:
    ThroughBothServersTest()
        : service({}, [this](service::ServiceConfig& c) {
              c.providerBaseUrl = baseUrl().toStdString();
              c.operatorKey = apiKey.toStdString();
              c.knowledgeBaseId = indexId.toStdString();
              c.retrievalAgentId = "agent-local";
          })
    {
    }
    ~ThroughBothServersTest() override { closeImports(); }

    // Signs in with the app's phone session and opens a profile in managed
    // mode as the account gate does: the token, the service's address and
    // no knowledge base yet, which the first import asks the service for.
    void signInAndOpenImports()
    {
        PhoneAuth auth(data.file(QStringLiteral("session")));
        await(auth.initialize());
        const QString requestId = await(auth.sendCode(QString::fromStdString(bothServersPhone)));
        await(auth.verify(requestId, QString::fromStdString(service.sms.codeFor(bothServersPhone)), true));
        ASSERT_TRUE(auth.authenticated());

        store = await(AppStore::load(data.file(QStringLiteral("profile"))));
        store->settings.set(ConnectionSettings::serviceMode, QStringLiteral("managed"));
        store->settings.set(ConnectionSettings::serviceToken, auth.token());
        store->settings.set(ConnectionSettings::baseUrl, Endpoints::current().managedServiceUrl);
        controller = ImportController::create(*store, {}, polls);
        controller->start();
    }

    ServiceWorld service;
};

TEST_F(ThroughBothServersTest, ManagedImportsAnswerWithPassagesTheLocatorFindsOnTheirPages)
{
    const QString pdf = picked.file(QStringLiteral("伤寒论.pdf"));
    writePdf(pdf, bookPages, PdfFont::UnembeddedSong);
    picked.write(QStringLiteral("笔记.txt"), notes.toUtf8());
    signInAndOpenImports();
    importFiles({pdf, picked.file(QStringLiteral("笔记.txt"))});

    ASSERT_EQ(store->imports.size(), 2);
    for (const auto& task : store->imports) ASSERT_EQ(task->stage, "ready") << task->error.toStdString();
    ASSERT_EQ(store->books.size(), 2);
    EXPECT_EQ(store->settings.value(ConnectionSettings::knowledgeBaseId), indexId);
    EXPECT_EQ(store->settings.value(ConnectionSettings::apiKey), "");   // the operator's key never reaches the app

    // The service counted both books against the account.
    const std::string token = store->settings.value(ConnectionSettings::serviceToken).toStdString();
    const Json profile = parseJson(service.call("GET", QStringLiteral("/profile"), token).body);
    EXPECT_EQ(profile["booksUsed"], 2);

    QList<Book> selected = store->books;
    std::sort(selected.begin(), selected.end(), [](const Book& a, const Book& b) {
        return a.path.endsWith(QLatin1String(".pdf")) > b.path.endsWith(QLatin1String(".pdf"));
    });
    ReadingService reading(store->settings, store->ledger, QStringLiteral("qa-1"));
    const Turn turn = await(reading.ask(QStringLiteral("桂枝汤由哪几味药组成？"), selected, {}, [](const QString&) {}));

    ASSERT_FALSE(turn.blocks.isEmpty()) << turn.note.toStdString();
    QSet<QString> booksAnswered;
    for (const AnswerBlock& block : turn.blocks) {
        // The stand-in's readings quote their passages and pass its audit.
        EXPECT_FALSE(block.extractive);
        EXPECT_TRUE(normalize(block.quote).contains(normalize(block.text.mid(5)))) << block.text.toStdString();
        booksAnswered.insert(block.source.book.id);
        if (block.source.book.path.endsWith(QLatin1String(".pdf"))) {
            ASSERT_EQ(block.source.pdfPages().size(), 1);
            const PageMatch match = await(locateQuote(block.source.book.path, block.source, block.quote));
            EXPECT_TRUE(match.verified) << block.quote.toStdString();
            EXPECT_EQ(match.page, block.source.pdfPages().first()) << block.quote.toStdString();
        } else {
            EXPECT_TRUE(normalize(notes).contains(normalize(block.quote))) << block.quote.toStdString();
        }
    }
    EXPECT_EQ(booksAnswered.size(), 2);

    const AnswerBlock& first = turn.blocks.first();
    EXPECT_TRUE(first.quote.contains(QStringLiteral("五味药组成")));
    EXPECT_EQ(first.source.pdfPages(), (QList<int>{2}));
    EXPECT_EQ(await(locateQuote(first.source.book.path, first.source, first.quote)),
              (PageMatch{2, true, false}));

    // The question was counted once; the operator's key stayed out of the log.
    EXPECT_EQ(parseJson(service.call("GET", QStringLiteral("/profile"), token).body)["questionsUsed"], 1);
    EXPECT_FALSE(service.logText().contains(apiKey.toUtf8()));
}

// A book of another account is not searchable through the service, even
// though both live in the operator's one knowledge base.
TEST_F(ThroughBothServersTest, AnotherAccountCannotSearchTheBooksOfThisOne)
{
    picked.write(QStringLiteral("笔记.txt"), notes.toUtf8());
    signInAndOpenImports();
    importFiles({picked.file(QStringLiteral("笔记.txt"))});
    ASSERT_EQ(store->books.size(), 1);

    ConnectionSettings stranger = store->settings;
    stranger.set(ConnectionSettings::serviceToken, QString::fromStdString(service.signIn("13800138003")));
    ReadingService reading(stranger, store->ledger, QStringLiteral("qa-2"));
    const QString refused = failureOf(reading.ask(QStringLiteral("白虎汤主治什么？"), store->books, {}, [](const QString&) {}));
    EXPECT_EQ(refused, "无权访问该文件。");
}

} // namespace
} // namespace kelvora::test
