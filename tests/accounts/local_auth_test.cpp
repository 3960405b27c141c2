/*
 * Tests LocalAuth's password sign-in against an account record kept in a temporary folder. The
 * tests cover matching the user name and the exact password, counting failures, locking the record
 * for a minute after five, refusing a concurrent login, rejecting records it cannot trust without
 * touching them, and creating a first record from an environment variable. The fixture writes a
 * prepared record, builds LocalAuth on that folder and awaits initialize() before each test. A
 * ManualClock installed through ScopedClock makes the lock-out times exact. After each call the
 * tests read the stored JSON back to see what login persisted.
 */
#include "accounts/local_auth.h"
#include "core/clock.h"
#include "core/errors.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::failureOf;
using kelvora::test::TempFolder;

namespace {

// The leading and trailing spaces and the non-ASCII characters are deliberate. Tests check that
// the password is not trimmed, and that neither its trimmed form nor its non-ASCII part appears in
// the stored file.
const QString password = QStringLiteral(" 旧密码 pass ");

// Collects a JSON object's keys in iteration order, so tests can assert the order in which fields
// were written to the record.
QStringList keysOf(const Json& record)
{
    QStringList keys;
    for (const auto& [key, value] : record.items()) keys << QString::fromStdString(key);
    return keys;
}

class LocalAuthTest : public ::testing::Test {
protected:
    // The clock must exist before scoped installs it. The member declaration order (clock before
    // scoped) guarantees this, not the order written in this initializer list.
    LocalAuthTest() : clock(Timestamp::parseIso(QStringLiteral("2026-12-16T10:00:00.000"))), scoped(clock)
    {
        // One record for every test: its derivation is the slow part.
        static const QByteArray record = [] {
            // The record carries initial true, zero failures and no blockedUntil key, the same
            // fields a newly created record holds, as the initial-password test shows.
            const QString salt = LocalAuth::salt();
            const QString hash = await(LocalAuth::derive(password, salt));
            return QByteArray(R"({"algorithm":"pbkdf2-sha256-600000","salt":")") + salt.toLatin1() + R"(","hash":")"
                + hash.toLatin1() + R"(","initial":true,"failures":0})";
        }();
        // The file must exist before initialize() is awaited, so that LocalAuth loads this record
        // instead of creating a new one, which would need the initial-password variable.
        dir.write("account.json", record);
        auth = std::make_unique<LocalAuth>(dir.path());
        await(auth->initialize());
    }

    // Re-reads and parses the file on every call, so assertions see what LocalAuth actually
    // persisted rather than its in-memory state.
    Json stored() const { return parseJson(dir.read("account.json")); }

    TempFolder dir;
    ManualClock clock;
    ScopedClock scoped;
    std::unique_ptr<LocalAuth> auth;
};

} // namespace

TEST_F(LocalAuthTest, TheUserAdminWithTheRightPasswordSignsIn)
{
    // The user name is trimmed before it is compared, unlike the password, so spaces around admin
    // are accepted.
    EXPECT_TRUE(await(auth->login(QStringLiteral(" admin "), password)));
    EXPECT_EQ(stored()["failures"], 0);
    // A successful login writes blockedUntil as an empty string rather than leaving the key out.
    EXPECT_EQ(stored()["blockedUntil"], "");
    // Keys keep their order; the two kept by logins come last.
    EXPECT_EQ(keysOf(stored()), (QStringList{"algorithm", "salt", "hash", "initial", "failures", "blockedUntil"}));
}

TEST_F(LocalAuthTest, WrongNamesAndPasswordsCountAsFailures)
{
    struct Case {
        const char* user;
        QString password;
    };
    // Each case differs from the right login in one way: the case of the name, a trimmed password,
    // or another user name. Each must add one to the stored failure count.
    const Case cases[] = {
        {"Admin", password},
        {"admin", password.trimmed()},   // the password is taken exactly as typed
        {"root", password},
    };
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_FALSE(await(auth->login(QString::fromUtf8(c.user), c.password)));
        // The counter is pre-incremented, so the expected stored counts across the three cases are
        // 1, 2 and 3.
        EXPECT_EQ(stored()["failures"], ++failures);
    }
}

TEST_F(LocalAuthTest, FiveFailuresLockTheRecordForAMinute)
{
    // Failures one to four only raise the counter and set no lock.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_FALSE(await(auth->login(QStringLiteral("admin"), QStringLiteral("wrong"))));
        EXPECT_EQ(stored()["failures"], i);
        EXPECT_EQ(stored()["blockedUntil"], "");
    }
    EXPECT_FALSE(await(auth->login(QStringLiteral("admin"), QStringLiteral("wrong"))));
    // The fifth failure resets the counter to zero and sets blockedUntil to the clock time plus 60
    // seconds: 10:00:00.000 becomes 10:01:00.000.
    EXPECT_EQ(stored()["failures"], 0);
    EXPECT_EQ(stored()["blockedUntil"], "2026-12-16T10:01:00.000");

    // Within the minute even the right password is refused, and nothing changes.
    const QByteArray locked = dir.read("account.json");
    // One millisecond before the lock ends, the attempt fails with blockedMessage. Comparing the
    // raw bytes confirms that neither the counter nor the lock was rewritten.
    clock.set(Timestamp::parseIso(QStringLiteral("2026-12-16T10:00:59.999")));
    EXPECT_EQ(failureOf(auth->login(QStringLiteral("admin"), password)), LocalAuth::blockedMessage);
    EXPECT_EQ(dir.read("account.json"), locked);

    // At exactly the blockedUntil time the lock no longer applies, so its end is exclusive. The
    // successful login clears both fields.
    clock.set(Timestamp::parseIso(QStringLiteral("2026-12-16T10:01:00.000")));
    EXPECT_TRUE(await(auth->login(QStringLiteral("admin"), password)));
    EXPECT_EQ(stored()["failures"], 0);
    EXPECT_EQ(stored()["blockedUntil"], "");
}

TEST_F(LocalAuthTest, TheLockOutMinuteStartsOnceTheAttemptIsAnswered)
{
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(await(auth->login(QStringLiteral("admin"), QStringLiteral("wrong"))));
    // The fifth attempt's key derivation takes its time; the clock moves on meanwhile.
    QCoro::Task<bool> fifth = auth->login(QStringLiteral("admin"), QStringLiteral("wrong"));
    // The clock moves after the fifth login starts but before it is awaited. The lock is therefore
    // computed from the moment the attempt is answered: 10:00:00.900 plus one minute gives
    // 10:01:00.900, not 10:01:00.000.
    clock.set(Timestamp::parseIso(QStringLiteral("2026-12-16T10:00:00.900")));
    EXPECT_FALSE(await(std::move(fifth)));
    EXPECT_EQ(stored()["blockedUntil"], "2026-12-16T10:01:00.900");
}

TEST_F(LocalAuthTest, ASecondLoginWhileOneRunsIsRefused)
{
    // The task is created but not awaited, so the first login is still running while busy() and
    // the second call are checked.
    auto first = auth->login(QStringLiteral("admin"), password);
    EXPECT_TRUE(auth->busy());
    // The concurrent attempt fails with busyMessage and does not disturb the first, which still
    // succeeds and clears busy().
    EXPECT_EQ(failureOf(auth->login(QStringLiteral("admin"), password)), LocalAuth::busyMessage);
    EXPECT_TRUE(await(std::move(first)));
    EXPECT_FALSE(auth->busy());
}

TEST_F(LocalAuthTest, ThePasswordIsNeverStored)
{
    EXPECT_TRUE(await(auth->login(QStringLiteral("admin"), password)));
    // Both the trimmed password and its non-ASCII part are searched for in the raw file bytes, so
    // a stored copy of either form would be caught.
    EXPECT_FALSE(dir.read("account.json").contains(password.trimmed().toUtf8()));
    EXPECT_FALSE(dir.read("account.json").contains("旧密码"));
}

TEST(LocalAuth, RecordsThatCannotBeTrustedAreRefusedAndLeftAlone)
{
    // salt32 and salt16 are the base64 forms of 32 and 16 bytes. The 32-byte text also serves as a
    // well-formed hash, so each case breaks exactly one rule.
    const QString salt32 = QString::fromLatin1(QByteArray(32, 'a').toBase64());
    const QString salt16 = QString::fromLatin1(QByteArray(16, 'a').toBase64());
    struct Case {
        const char* name;
        QByteArray record;
        const char* failure;
    };
    // Every case gets its own folder. initialize() must fail with the listed text, leave the file
    // byte-for-byte unchanged and keep record() empty. Four cases share the generic
    // unreadable-record text; the invalid base64 salt surfaces its decoding error's own text
    // instead.
    const Case cases[] = {
        {"short salt", R"({"algorithm":"pbkdf2-sha256-600000","salt":")" + salt16.toLatin1() + R"(","hash":")" + salt32.toLatin1() + R"("})",
         "账号记录无法读取，请保留文件并联系维护人员。"},
        {"other count", R"({"algorithm":"pbkdf2-sha256-100000","salt":")" + salt32.toLatin1() + R"(","hash":")" + salt32.toLatin1() + R"("})",
         "账号记录无法读取，请保留文件并联系维护人员。"},
        {"hash missing", R"({"algorithm":"pbkdf2-sha256-600000","salt":")" + salt32.toLatin1() + R"("})",
         "账号记录无法读取，请保留文件并联系维护人员。"},
        {"not an object", "[]", "账号记录无法读取，请保留文件并联系维护人员。"},
        {"not base64", R"({"algorithm":"pbkdf2-sha256-600000","salt":"***","hash":")" + salt32.toLatin1() + R"("})",
         "Base64 文本无效。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        dir.write("account.json", c.record);
        LocalAuth auth(dir.path());
        EXPECT_EQ(failureOf(auth.initialize()), QString::fromUtf8(c.failure));
        EXPECT_EQ(dir.read("account.json"), c.record);
        EXPECT_TRUE(auth.record().empty());
    }
}

TEST(LocalAuth, ANewRecordTakesTheInstallationsInitialPassword)
{
    TempFolder dir;
    {
        // With the variable unset, initialize() fails with noInitialPassword and writes no
        // account.json.
        qunsetenv(LocalAuth::initialPasswordVariable);
        // The root subfolder does not exist yet; the later successful run shows that LocalAuth
        // creates it along with the record.
        LocalAuth auth(dir.file("root"));
        EXPECT_EQ(failureOf(auth.initialize()), LocalAuth::noInitialPassword);
        EXPECT_FALSE(dir.exists("root/account.json"));
    }
    qputenv(LocalAuth::initialPasswordVariable, "初始密码");
    LocalAuth auth(dir.file("root"));
    await(auth.initialize());
    // The variable is cleared right after initialize() so it cannot reach other tests; the record
    // has already been written by then.
    qunsetenv(LocalAuth::initialPasswordVariable);
    const Json record = parseJson(dir.read("root/account.json"));
    // A new record has no blockedUntil key; that key only appears once a login has stored it.
    EXPECT_EQ(keysOf(record), (QStringList{"algorithm", "salt", "hash", "initial", "failures"}));
    EXPECT_EQ(record["initial"], true);
    // The generated salt decodes to 32 bytes, the length the untrusted-record test accepts.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(record["salt"].get<std::string>())).size(), 32);
    EXPECT_TRUE(await(auth.login(QStringLiteral("admin"), QStringLiteral("初始密码"))));
}

TEST(LocalAuth, EqualComparesDecodedBytes)
{
    // The three values give equal content, different bytes of the same length, and a length one
    // byte shorter, so equality is checked on both content and length.
    const QString a = QString::fromLatin1(QByteArray(32, 'x').toBase64());
    const QString b = QString::fromLatin1(QByteArray(32, 'y').toBase64());
    const QString shorter = QString::fromLatin1(QByteArray(31, 'x').toBase64());
    EXPECT_TRUE(LocalAuth::equal(a, a));
    EXPECT_FALSE(LocalAuth::equal(a, b));
    EXPECT_FALSE(LocalAuth::equal(a, shorter));
}
