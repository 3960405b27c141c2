// One suite for every store engine: SQLite in a temporary folder and
// PostgreSQL in a throwaway cluster.
#include "service/account_store.h"
#include "service/postgres_cluster.h"
#include "service/service_secrets.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kelvora;
using namespace kelvora::service;
using namespace kelvora::test;

namespace {

const std::int64_t now = 1'797'000'000;
const std::int64_t day = beijingDay(now);

class AccountStoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "postgres") {
            PostgresCluster& cluster = PostgresCluster::shared();
            if (!cluster.available()) GTEST_SKIP() << cluster.skipReason();
            store = std::make_unique<AccountStore>(openPostgres(cluster.freshDatabase()));
        } else {
            store = std::make_unique<AccountStore>(openSqlite(folder.file(QStringLiteral("store.sqlite3")).toStdString()));
        }
        store->migrate();
        store->migrate();   // a second start finds its tables
    }

    Account make(const std::string& phone, const std::string& id, NewAccountDefaults defaults = {true, std::nullopt, std::nullopt},
                 bool admin = false)
    {
        return store->signInAccount(phone, id, defaults, admin, now, day);
    }

    TempFolder folder;
    std::unique_ptr<AccountStore> store;
};

const std::string idA = std::string(32, 'a');
const std::string idB = std::string(32, 'b');

} // namespace

TEST_P(AccountStoreTest, AnAccountIsMadeOnceForANumberWithItsDefaults)
{
    const Account first = make("13800000001", idA, {false, 3, std::nullopt});
    EXPECT_EQ(first.userId, idA);
    EXPECT_FALSE(first.enabled);
    EXPECT_EQ(first.questionLimit, 3);
    EXPECT_EQ(first.bookLimit, std::nullopt);
    // Signing in again keeps the account, whatever id the caller would give a new one.
    EXPECT_EQ(make("13800000001", idB).userId, idA);
    // The configured administrator is raised and enabled.
    const Account admin = make("13800000001", idB, {}, true);
    EXPECT_TRUE(admin.admin);
    EXPECT_TRUE(admin.enabled);
    EXPECT_EQ(store->accounts(day).size(), 1u);
}

TEST_P(AccountStoreTest, CountsStopAtTheLimitAndStartAfreshEachBeijingDay)
{
    make("13800000001", idA, {true, 2, 1});
    EXPECT_EQ(store->countQuestion(idA, day), AccountStore::Count::Counted);
    EXPECT_EQ(store->countQuestion(idA, day), AccountStore::Count::Counted);
    EXPECT_EQ(store->countQuestion(idA, day), AccountStore::Count::LimitReached);
    EXPECT_EQ(store->countBook(idA, day), AccountStore::Count::Counted);
    EXPECT_EQ(store->countBook(idA, day), AccountStore::Count::LimitReached);
    EXPECT_EQ(store->account(idA, day)->questionsUsed, 2);
    EXPECT_EQ(store->account(idA, day)->booksUsed, 1);
    // Read on the next day, yesterday's counts are gone; a count starts both afresh.
    EXPECT_EQ(store->account(idA, day + 1)->questionsUsed, 0);
    EXPECT_EQ(store->countBook(idA, day + 1), AccountStore::Count::Counted);
    EXPECT_EQ(store->account(idA, day + 1)->questionsUsed, 0);
    EXPECT_EQ(store->account(idA, day + 1)->booksUsed, 1);

    ASSERT_TRUE(store->changeAccount(idA, false, std::nullopt, 0));
    EXPECT_EQ(store->countQuestion(idA, day + 1), AccountStore::Count::Disabled);
    EXPECT_EQ(store->countQuestion(idB, day + 1), AccountStore::Count::NoAccount);
    EXPECT_FALSE(store->changeAccount(idB, true, std::nullopt, std::nullopt));
}

TEST_P(AccountStoreTest, ConcurrentCountsLoseNothingAndNeverPassTheLimit)
{
    make("13800000001", idA);
    make("13800000002", idB, {true, 150, std::nullopt});
    std::atomic<int> countedB{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_EQ(store->countQuestion(idA, day), AccountStore::Count::Counted);
                if (store->countQuestion(idB, day) == AccountStore::Count::Counted) ++countedB;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(store->account(idA, day)->questionsUsed, 400);
    EXPECT_EQ(countedB.load(), 150);
    EXPECT_EQ(store->account(idB, day)->questionsUsed, 150);
}

TEST_P(AccountStoreTest, CodesAreTriedAFewTimesUsedOnceAndExpire)
{
    const SendLimits limits;
    ASSERT_TRUE(store->recordCode("r1", "13800000001", "digest-1", "10.0.0.1", now, now + 300, limits));
    EXPECT_EQ(store->checkCode("r1", "wrong", now, 3).check, AccountStore::CodeCheck::Wrong);
    const AccountStore::CodeOutcome right = store->checkCode("r1", "digest-1", now, 3);
    EXPECT_EQ(right.check, AccountStore::CodeCheck::Accepted);
    EXPECT_EQ(right.phone, "13800000001");
    EXPECT_EQ(store->checkCode("r1", "digest-1", now, 3).check, AccountStore::CodeCheck::Expired);

    ASSERT_TRUE(store->recordCode("r2", "13800000002", "digest-2", "10.0.0.1", now, now + 300, limits));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store->checkCode("r2", "wrong", now, 3).check, AccountStore::CodeCheck::Wrong);
    EXPECT_EQ(store->checkCode("r2", "digest-2", now, 3).check, AccountStore::CodeCheck::Exhausted);

    ASSERT_TRUE(store->recordCode("r3", "13800000003", "digest-3", "10.0.0.1", now, now + 300, limits));
    EXPECT_EQ(store->checkCode("r3", "digest-3", now + 300, 3).check, AccountStore::CodeCheck::Expired);
}

TEST_P(AccountStoreTest, SendingIsLimitedPerNumberAndPerAddress)
{
    const SendLimits limits{1, 2, 2};
    EXPECT_TRUE(store->recordCode("r1", "13800000001", "d", "10.0.0.1", now, now + 300, limits));
    EXPECT_FALSE(store->recordCode("r2", "13800000001", "d", "10.0.0.2", now + 30, now + 330, limits));   // within the minute
    EXPECT_TRUE(store->recordCode("r3", "13800000001", "d", "10.0.0.2", now + 61, now + 361, limits));
    EXPECT_FALSE(store->recordCode("r4", "13800000001", "d", "10.0.0.3", now + 200, now + 500, limits));  // two an hour
    EXPECT_TRUE(store->recordCode("r5", "13800000002", "d", "10.0.0.2", now + 200, now + 500, limits));
    EXPECT_FALSE(store->recordCode("r6", "13800000003", "d", "10.0.0.2", now + 201, now + 501, limits)); // address: two an hour
    EXPECT_TRUE(store->recordCode("r7", "13800000003", "d", "10.0.0.2", now + 3700, now + 4000, limits));
    // A refused send kept no code.
    EXPECT_EQ(store->checkCode("r2", "d", now + 40, 5).check, AccountStore::CodeCheck::Expired);
}

TEST_P(AccountStoreTest, SessionsLastUntilTheirExpiryOrTheirEnd)
{
    make("13800000001", idA);
    store->createSession("token-digest", idA, now + 100);
    EXPECT_EQ(store->sessionAccount("token-digest", now + 99, day)->userId, idA);
    EXPECT_FALSE(store->sessionAccount("token-digest", now + 100, day).has_value());
    EXPECT_FALSE(store->sessionAccount("other", now, day).has_value());
    store->endSession("token-digest");
    EXPECT_FALSE(store->sessionAccount("token-digest", now, day).has_value());
}

TEST_P(AccountStoreTest, ResourcesBelongToTheirFirstOwner)
{
    store->own(idA, "file", "file-1");
    store->own(idB, "file", "file-1");
    EXPECT_TRUE(store->owns(idA, "file", "file-1"));
    EXPECT_FALSE(store->owns(idB, "file", "file-1"));
    EXPECT_FALSE(store->owns(idA, "job", "file-1"));
}

TEST_P(AccountStoreTest, AnOperationIsClaimedOnceAndItsResultRemembered)
{
    EXPECT_EQ(store->claimOperation("op", now, 300).state, AccountStore::Claim::Claimed);
    EXPECT_EQ(store->claimOperation("op", now + 1, 300).state, AccountStore::Claim::Pending);
    store->finishOperation("op", "{\"data\":1}");
    const AccountStore::OperationClaim done = store->claimOperation("op", now + 2, 300);
    EXPECT_EQ(done.state, AccountStore::Claim::Done);
    EXPECT_EQ(done.result, "{\"data\":1}");

    // A failed attempt is dropped and may be tried again; one left behind by a crash is taken over.
    EXPECT_EQ(store->claimOperation("failed", now, 300).state, AccountStore::Claim::Claimed);
    store->dropOperation("failed");
    EXPECT_EQ(store->claimOperation("failed", now, 300).state, AccountStore::Claim::Claimed);
    EXPECT_EQ(store->claimOperation("failed", now + 301, 300).state, AccountStore::Claim::Claimed);
    EXPECT_EQ(store->claimOperation("failed", now + 302, 300).state, AccountStore::Claim::Pending);
}

TEST_P(AccountStoreTest, OutsideTextsAreBoundNeverSplicedIntoStatements)
{
    const std::string hostile = "13800000001'); DROP TABLE accounts; --";
    make(hostile, idA);
    EXPECT_EQ(store->accounts(day).at(0).phone, hostile);
    store->own(idA, "file", "x' OR '1'='1");
    EXPECT_FALSE(store->owns(idB, "file", "x' OR '1'='1"));
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountStoreTest, ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         [](const ::testing::TestParamInfo<std::string>& engine) { return engine.param; });

TEST_P(AccountStoreTest, ChatCallsStayWithinWhatTheDaysQuestionsAllowEvenWhenConcurrent)
{
    make("13800138000", idA);
    EXPECT_FALSE(store->countChat(idA, day, 3));   // nothing counted yet
    ASSERT_EQ(store->countQuestion(idA, day), AccountStore::Count::Counted);
    ASSERT_EQ(store->countQuestion(idA, day), AccountStore::Count::Counted);
    std::atomic<int> allowed = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < 12; ++i) {
        callers.emplace_back([&] {
            for (int j = 0; j < 2; ++j) allowed += store->countChat(idA, day, 3) ? 1 : 0;
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(allowed.load(), 6);
    // Yesterday's questions pay for nothing today.
    EXPECT_FALSE(store->countChat(idA, day + 1, 3));
    EXPECT_FALSE(store->countChat(idB, day, 3));   // no such account
}

TEST(PostgresStore, TheFirstRequestsAfterAServerRestartSucceed)
{
    PostgresCluster& cluster = PostgresCluster::shared();
    if (!cluster.available()) GTEST_SKIP() << cluster.skipReason();
    AccountStore store(openPostgres(cluster.freshDatabase()));
    store.migrate();
    store.signInAccount("13800138000", idA, {true, std::nullopt, std::nullopt}, false, now, day);
    ASSERT_EQ(store.countQuestion(idA, day), AccountStore::Count::Counted);

    cluster.restart();
    // A single statement, then a transaction, each on the first use after the restart.
    EXPECT_EQ(store.countQuestion(idA, day), AccountStore::Count::Counted);
    cluster.restart();
    EXPECT_TRUE(store.recordCode("r-1", "13800138000", "digest", "127.0.0.1", now, now + 300, SendLimits{}));
    EXPECT_EQ(store.account(idA, day)->questionsUsed, 2);
}

namespace {

// The permission bits of a file, or -1 when it is not there.
int modeOf(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// The usual umask for a test's span, whatever the runner's.
class UsualUmask {
public:
    UsualUmask() : m_previous(::umask(022)) {}
    ~UsualUmask() { ::umask(m_previous); }
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

private:
    mode_t m_previous;
};

} // namespace

TEST(SqliteStore, ItsFilesAreReadableByTheirOwnerOnlyWhateverTheUmask)
{
    const UsualUmask umask;
    TempFolder folder;
    const std::string file = folder.file(QStringLiteral("service.sqlite3")).toStdString();
    {
        AccountStore store(openSqlite(file));
        store.migrate();
        EXPECT_EQ(modeOf(file), 0600);
        store.signInAccount("13800000001", idA, {true, std::nullopt, std::nullopt}, false, now, day);
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(file + suffix), 0600) << "service.sqlite3" << suffix;
    }
    // A store an older start left open to others is narrowed when it opens.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    AccountStore store(openSqlite(file));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(store.accounts(day).size(), 1u);
}
