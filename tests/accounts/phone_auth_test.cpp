/*
 * Tests PhoneAuth, which signs a user in by SMS code against a fake HTTPS service, keeps the
 * session encrypted under phone-account, and gives each user a profile folder or lets the first
 * user claim an older password-protected library. The fixture points the endpoints at the fake
 * server, fixes the clock at now, and builds PhoneAuth on a temporary folder with manual timers.
 * reopen() rebuilds the object to check what survives a restart. Tests script the server's replies
 * per path, then assert on results, the changed signal, the stored bytes and the requests the
 * server recorded.
 */
#include "accounts/phone_auth.h"
#include "core/clock.h"
#include "core/errors.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_https_server.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Both ids are 32 lowercase hexadecimal characters. The upper-case form of one serves as an id the
// login answer must not carry.
const QString userA = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString userB = QStringLiteral("fedcba9876543210fedcba9876543210");
// Session expiry is counted in seconds while Timestamp::utc takes microseconds, hence the
// multiplication by 1'000'000 wherever the clock is set.
const qint64 now = 1'797'000'000;   // seconds; the clock stands here

// The extra field lets tests check that unknown fields of the login answer are kept in the stored
// session.
Json sessionFor(const QString& user, qint64 expiresAt = now + 3600, const char* token = "tok-secret-1")
{
    return Json{{"token", token}, {"userId", jsonText(user)}, {"expiresAt", expiresAt}, {"phone", "13800138000"},
                {"extra", "kept"}};
}

class PhoneAuthTest : public ::testing::Test {
protected:
    PhoneAuthTest() : endpoints(endpointsFor(server)), clock(Timestamp::utc(now * 1'000'000)), scoped(clock) { reopen(); }

    // Replaces the object with a new PhoneAuth on the same folder and timers and awaits
    // initialize(), so any state seen afterwards was read back from disk.
    void reopen()
    {
        auth = std::make_unique<PhoneAuth>(dir.path(), timers);
        await(auth->initialize());
    }

    void signIn(const QString& user, qint64 expiresAt = now + 3600)
    {
        // The request id and code are fixed. The scripted answer becomes the session, so the user
        // and the expiry are chosen through the reply.
        server.on("POST", "/kelvora-auth/login", ScriptedReply::json(sessionFor(user, expiresAt)));
        await(auth->verify(QStringLiteral("r-1"), QStringLiteral("123456"), true));
    }

    // Every byte the flow left on disk, to look for secrets in the clear.
    QByteArray everything() const
    {
        QByteArray all;
        // Hidden files and subfolders are included so that no stored file escapes the search.
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) all += dir.read(QDir(dir.path()).relativeFilePath(it.next()));
        return all;
    }

    // server is declared before endpoints, and clock before scoped, so each is constructed before
    // the member that uses it.
    FakeHttpsServer server;
    ScopedEndpoints endpoints;
    ManualClock clock;
    ScopedClock scoped;
    ManualTimers timers;
    TempFolder dir;
    std::unique_ptr<PhoneAuth> auth;

    // From now on the account state cannot be written: its folder becomes a
    // plain file (a permission would not stop root).
    void breakTheStateFolder()
    {
        // Removing the folder and writing a file under its name makes every later save fail.
        // ASSERT stops the test if the removal itself fails.
        ASSERT_TRUE(QDir(dir.file("phone-account")).removeRecursively());
        dir.write("phone-account", "not a folder");
    }
};

} // namespace

TEST_F(PhoneAuthTest, SignsInByCodeAndStartsSignedInNextTime)
{
    server.on("POST", "/kelvora-auth/sms", ScriptedReply::json(Json{{"requestId", "r-1"}}));
    // sendCode resolves to the requestId the service answered with.
    EXPECT_EQ(await(auth->sendCode(QStringLiteral("13800138000"))), "r-1");
    EXPECT_EQ(server.requests("/kelvora-auth/sms").at(0).json(), (Json{{"phone", "13800138000"}}));
    // Signed out, the bearer carries no token ("Bearer " as a server reads it, trimmed).
    EXPECT_EQ(server.requests("/kelvora-auth/sms").at(0).headers.value("authorization"), "Bearer");

    // The spy is created after sendCode, so the single change it counts is the sign-in.
    QSignalSpy changed(auth.get(), &PhoneAuth::changed);
    signIn(userA);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(server.requests("/kelvora-auth/login").at(0).json(),
              (Json{{"requestId", "r-1"}, {"code", "123456"}, {"consent", true}}));
    EXPECT_TRUE(auth->authenticated());
    EXPECT_EQ(auth->phone(), "13800138000");
    // The profile folder is profiles/ plus the user id under the data root, and it is created at
    // sign-in.
    EXPECT_EQ(auth->profileDirectory(), dir.path() + "/profiles/" + userA);
    EXPECT_TRUE(dir.exists("profiles/" + userA));

    reopen();
    EXPECT_TRUE(auth->authenticated());
    // After reopen the session is read back from the encrypted file with its extra field intact.
    EXPECT_EQ((*auth->session())["extra"], "kept");
    // The token and the code never reach a file in the clear.
    EXPECT_FALSE(everything().contains("tok-secret-1"));
    EXPECT_FALSE(everything().contains("123456"));
}

TEST_F(PhoneAuthTest, MalformedLoginAnswersAreRefusedAndTheSessionStays)
{
    signIn(userA);
    // The stored session bytes are kept to prove that refused answers write nothing.
    const QByteArray stored = dir.read("phone-account/connection.dpapi");
    // Each answer breaks one rule: an upper-case user id, an expiry sent as text instead of a
    // number, and a missing token. Each must fail with badLogin while userA stays signed in.
    Json upper = sessionFor(userA.toUpper());
    Json textExpiry = sessionFor(userB);
    textExpiry["expiresAt"] = "1797003600";
    Json noToken = sessionFor(userB);
    noToken.erase("token");
    for (const Json& answer : {upper, textExpiry, noToken}) {
        server.on("POST", "/kelvora-auth/login", ScriptedReply::json(answer));
        EXPECT_EQ(failureOf(auth->verify("r-2", "654321", true)), PhoneAuth::badLogin);
        EXPECT_EQ(auth->userId(), userA);
        EXPECT_EQ(dir.read("phone-account/connection.dpapi"), stored);
    }
}

TEST_F(PhoneAuthTest, AnExpiredSessionCountsAsSignedOut)
{
    // The session expires one second before the clock's time, so it is stored but does not count
    // as authenticated.
    signIn(userA, now - 1);
    EXPECT_FALSE(auth->authenticated());
    // Wrapping the call in a coroutine lets failureOf capture what profileDirectory() raises and
    // compare it with signInFirst.
    EXPECT_EQ(failureOf([this]() -> QCoro::Task<void> {
                  auth->profileDirectory();
                  co_return;
              }()),
              PhoneAuth::signInFirst);
    // Moving the clock back to now - 2 puts it before the expiry at now - 1, and the same session
    // counts again. Expiry is therefore judged against the clock on each call.
    clock.set(Timestamp::utc((now - 2) * 1'000'000));
    EXPECT_TRUE(auth->authenticated());
}

TEST_F(PhoneAuthTest, ServiceAnswersAndTheirTexts)
{
    struct Case {
        ScriptedReply reply;
        const char* failure;
    };
    // An error text from the service is shown as sent. A missing or blank error on a failure
    // status gives the generic unavailable text. A body that is not JSON, or that lacks requestId,
    // gives the malformed-answer text.
    const Case cases[] = {
        {ScriptedReply::json(Json{{"error", "发送过于频繁，请稍后再试。"}}, 429), "发送过于频繁，请稍后再试。"},
        {ScriptedReply::json(Json{{"reason", "x"}}, 500), "服务暂时不可用，请稍后重试。"},
        {ScriptedReply::json(Json{{"error", " "}}, 500), "服务暂时不可用，请稍后重试。"},
        {ScriptedReply::raw("<html>"), "服务返回异常，请稍后重试。"},
        {ScriptedReply::json(Json{{"id", "r"}}), "服务返回异常，请稍后重试。"},
    };
    for (const Case& c : cases) {
        server.on("POST", "/kelvora-auth/sms", c.reply);
        EXPECT_EQ(failureOf(auth->sendCode(QStringLiteral("13800138000"))), QString::fromUtf8(c.failure));
    }
    // A silent reply never answers, so the request stays pending until its timer fires.
    server.on("POST", "/kelvora-auth/sms", ScriptedReply::silent());
    auto waiting = auth->sendCode(QStringLiteral("13800138000"));
    // The loop waits until the server has received the silent request, the sixth after the five
    // earlier cases. This ensures the deadline timer is armed before it is inspected.
    QSignalSpy received(&server, &FakeHttpsServer::requestReceived);
    while (server.requests("/kelvora-auth/sms").size() < static_cast<int>(std::size(cases)) + 1) ASSERT_TRUE(received.wait(10000));
    // The longest pending timer equals requestDeadline. Expiring every timer then makes the
    // waiting call fail with timedOut.
    EXPECT_EQ(timers.longestPending(), PhoneAuth::requestDeadline);
    timers.expireAll();
    EXPECT_EQ(failureOf(std::move(waiting)), PhoneAuth::timedOut);
}

TEST_F(PhoneAuthTest, A401SignsTheUserOutAndTheServiceTextIsShown)
{
    signIn(userA);
    QSignalSpy changed(auth.get(), &PhoneAuth::changed);
    server.on("GET", "/kelvora-auth/me", ScriptedReply::json(Json{{"error", "登录已失效，请重新登录。"}}, 401));
    // A 401 from the online check clears the session, emits changed once and reports the service's
    // text. The reopen confirms that the signed-out state was saved.
    EXPECT_EQ(failureOf(auth->checkOnline()), "登录已失效，请重新登录。");
    EXPECT_FALSE(auth->session());
    EXPECT_EQ(changed.size(), 1);
    reopen();
    EXPECT_FALSE(auth->authenticated());
}

TEST_F(PhoneAuthTest, A401WhoseSignedOutStateCannotBeSavedStillTellsTheListeners)
{
    signIn(userA);
    breakTheStateFolder();
    QSignalSpy changed(auth.get(), &PhoneAuth::changed);
    server.on("GET", "/kelvora-auth/me", ScriptedReply::json(Json{{"error", "登录已失效，请重新登录。"}}, 401));
    // The service's text first, the failed save after it.
    EXPECT_EQ(failureOf(auth->checkOnline()), "登录已失效，请重新登录。" + PhoneAuth::signedOutNotSaved);
    EXPECT_FALSE(auth->session());
    EXPECT_FALSE(auth->authenticated());
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(PhoneAuthTest, ChoosingANewLibraryIsUndoneWhenItCannotBeSaved)
{
    // A library.json in the data root makes the signed-in user face the legacy choice.
    dir.write("library.json", "{}");
    signIn(userA);
    ASSERT_TRUE(auth->needsLegacyChoice());
    // The whole state is captured so the failed choice can be shown to leave memory as it was.
    const Json before = auth->state();
    breakTheStateFolder();
    // The exact text does not matter, only that useNewProfile fails. failureOf yields "(no
    // failure)" for a task that completes, as the offline test relies on.
    EXPECT_NE(failureOf(auth->useNewProfile()), "(no failure)");
    // Memory agrees with the file: the choice is asked for again.
    EXPECT_TRUE(auth->needsLegacyChoice());
    EXPECT_EQ(auth->state(), before);
}

TEST_F(PhoneAuthTest, OfflineStartsSignedInAndSignsOutLocally)
{
    signIn(userA);
    // A dropped connection leaves checkOnline succeeding and the session in place, so losing the
    // network does not sign the user out.
    server.on("GET", "/kelvora-auth/me", ScriptedReply::drop());
    EXPECT_EQ(failureOf(auth->checkOnline()), "(no failure)");
    EXPECT_TRUE(auth->authenticated());

    // Sign-out clears and persists the session locally even though the logout request is dropped.
    // That request was still sent with the bearer token and an empty JSON object body.
    server.on("POST", "/kelvora-auth/logout", ScriptedReply::drop());
    QSignalSpy changed(auth.get(), &PhoneAuth::changed);
    await(auth->signOut());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(auth->session());
    const RecordedRequest logout = server.requests("/kelvora-auth/logout").at(0);
    EXPECT_EQ(logout.headers.value("authorization"), "Bearer tok-secret-1");
    EXPECT_EQ(logout.body, "{}");
    reopen();
    EXPECT_FALSE(auth->session());
}

TEST_F(PhoneAuthTest, ASecondSignInWhileOneRunsIsRefused)
{
    server.on("POST", "/kelvora-auth/login", ScriptedReply::json(sessionFor(userA)));
    // verify is not awaited, so the second call arrives while the first runs and fails with
    // signingIn.
    auto first = auth->verify("r-1", "123456", true);
    EXPECT_EQ(failureOf(auth->verify("r-1", "123456", true)), PhoneAuth::signingIn);
    await(std::move(first));
    EXPECT_TRUE(auth->authenticated());
}

TEST_F(PhoneAuthTest, ALibraryWithoutItsPasswordRecordCannotBeClaimed)
{
    dir.write("library.json", "{}");
    signIn(userA);
    EXPECT_TRUE(auth->needsLegacyChoice());
    // With no account.json the library cannot be claimed. useNewProfile then ends the choice, and
    // that answer survives reopen.
    EXPECT_EQ(failureOf(auth->claimLegacy("whatever")), PhoneAuth::noLegacyRecord);
    await(auth->useNewProfile());
    EXPECT_FALSE(auth->needsLegacyChoice());
    reopen();
    EXPECT_FALSE(auth->needsLegacyChoice());
    EXPECT_EQ(auth->profileDirectory(), dir.path() + "/profiles/" + userA);
}

TEST_F(PhoneAuthTest, TheFirstUserWithTheOldPasswordClaimsTheLegacyLibrary)
{
    // Creates a LocalAuth record with a known password in the data root, which makes that folder a
    // claimable legacy library.
    qputenv(LocalAuth::initialPasswordVariable, "旧密码");
    {
        LocalAuth record(dir.path());
        await(record.initialize());
    }
    qunsetenv(LocalAuth::initialPasswordVariable);
    // Four root files plus a book and another profile are written. Only the account record and
    // three of the data files appear in the backup; notes.txt and the folders do not.
    for (const char* name : {"library.json", "costs.json", "connection.dpapi", "notes.txt"}) dir.write(name, name);
    dir.write("books/a/book.pdf", "pdf");
    dir.write("profiles/x/library.json", "{}");
    signIn(userA);

    // A wrong password fails and records no legacyOwner in the state.
    EXPECT_EQ(failureOf(auth->claimLegacy("错的")), PhoneAuth::wrongLegacyPassword);
    EXPECT_FALSE(auth->state().contains("legacyOwner"));
    await(auth->claimLegacy("旧密码"));
    // A successful claim makes the data root itself this user's profile folder.
    EXPECT_EQ(auth->profileDirectory(), dir.path());
    EXPECT_FALSE(auth->needsLegacyChoice());
    // Exactly one backup folder is made. Its entries are sorted so the comparison does not depend
    // on listing order.
    const QStringList backups = dir.entries("migration-backups");
    ASSERT_EQ(backups.size(), 1);
    QStringList copied = dir.entries("migration-backups/" + backups[0]);
    copied.sort();
    EXPECT_EQ(copied, (QStringList{"account.json", "connection.dpapi", "costs.json", "library.json"}));
    EXPECT_EQ(dir.read("library.json"), "library.json");   // nothing in the data root moved
    // Once an owner exists, a second claim is refused even with the right password.
    EXPECT_EQ(failureOf(auth->claimLegacy("旧密码")), PhoneAuth::claimRefused);

    // Another user is never asked and gets a profile of its own.
    signIn(userB);
    EXPECT_FALSE(auth->needsLegacyChoice());
    EXPECT_EQ(auth->profileDirectory(), dir.path() + "/profiles/" + userB);
}

TEST_F(PhoneAuthTest, AMalformedOrForeignAccountFileIsReportedAndLeftAlone)
{
    signIn(userA);
    const QString file = QStringLiteral("phone-account/connection.dpapi");
    // A stored session whose user id is not of the right form.
    WindowsSecrets secrets(dir.file("phone-account"));
    // WindowsSecrets writes the same encrypted file PhoneAuth reads, here holding a user id of the
    // wrong form and no token.
    await(secrets.write(QStringLiteral(R"({"session":{"userId":"ABC","expiresAt":1}})")));
    const QByteArray malformed = dir.read(file);
    PhoneAuth again(dir.path(), timers);
    // initialize fails with unreadableState and leaves the file's bytes untouched.
    EXPECT_EQ(failureOf(again.initialize()), PhoneAuth::unreadableState);
    EXPECT_EQ(dir.read(file), malformed);

    // A file no key of this user opens.
    dir.write(file, QByteArray("KVDP") + QByteArray(60, '\x01'));
    // The current user's key cannot open this file. WindowsSecrets' refusal text is passed
    // through, and the file stays exactly as written.
    PhoneAuth foreign(dir.path(), timers);
    EXPECT_EQ(failureOf(foreign.initialize()), WindowsSecrets::refusedMessage());
    EXPECT_EQ(dir.read(file), QByteArray("KVDP") + QByteArray(60, '\x01'));
}
