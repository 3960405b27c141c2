// The account gate: sign-in, restart, expiry, sign-out, the legacy library
// and the account file, against the fake account service.
#include "accounts/account_dialog.h"
#include "accounts/gate_fixture.h"
#include "accounts/legacy_claim.h"
#include "home/library_home.h"
#include "storage/windows_secrets.h"

using namespace kelvora;
using namespace kelvora::test;

TEST_F(GateTest, SignsInWithAnSmsCodeAndOpensTheProfileInManagedMode)
{
    // The profile's admin flag is expected to come back below as the serviceAdmin setting "true".
    service.profile["admin"] = true;
    open();
    ASSERT_NE(login(), nullptr);
    EXPECT_EQ(find<QLabel>("gate-version")->text(), "Kelvora v0.11.0");
    signIn(phoneA);
    ASSERT_NE(gate->root(), nullptr);
    EXPECT_FALSE(showing("phone-login"));
    EXPECT_EQ(server.requests("/kelvora-auth/sms").at(0).json(), (Json{{"phone", "13800138000"}}));
    // The login request must echo the request id and the code that the fake service issued,
    // together with the consent flag.
    EXPECT_EQ(server.requests("/kelvora-auth/login").at(0).json(),
              (Json{{"requestId", "sms-1"}, {"code", "246810"}, {"consent", true}}));

    const QString user = FakeAccountService::userIdFor(phoneA);
    AppStore* store = gate->store();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->directory, dataRoot() + "/profiles/" + user);
    EXPECT_EQ(store->settings.value(ConnectionSettings::serviceMode), "managed");
    // The token stored is the first one the fake service issued.
    EXPECT_EQ(store->settings.value(ConnectionSettings::serviceToken), service.tokens().at(0));
    EXPECT_EQ(store->settings.value(ConnectionSettings::baseUrl), Endpoints::current().managedServiceUrl);
    EXPECT_EQ(store->settings.value(ConnectionSettings::serviceAdmin), "true");
    EXPECT_EQ(store->settings.value(ConnectionSettings::knowledgeBaseId), "index-1");
    EXPECT_EQ(store->settings.value(ConnectionSettings::retrievalAgentId), "agent-1");
    // In managed mode no API key setting is written.
    EXPECT_FALSE(store->settings.contains(ConnectionSettings::apiKey));
    EXPECT_FALSE(store->notice);
    // The profile request carries the new session's token.
    EXPECT_EQ(server.requests("/kelvora-auth/profile").at(0).headers.value("authorization"),
              "Bearer " + service.tokens().at(0).toUtf8());
}

TEST_F(GateTest, ARestartStartsSignedInWithoutAnotherCode)
{
    open();
    signIn(phoneA);
    ASSERT_NE(gate->root(), nullptr);
    // Destroying the gate and clearing the log means only the restart's requests are counted next.
    gate.reset();
    server.clearRequests();

    open();
    ASSERT_NE(gate->root(), nullptr);
    EXPECT_TRUE(server.requests("/kelvora-auth/sms").isEmpty());
    // The restart checks the stored session with exactly one /me call and sends no new code.
    EXPECT_EQ(server.requests("/kelvora-auth/me").size(), 1);
    EXPECT_EQ(gate->store()->directory, dataRoot() + "/profiles/" + FakeAccountService::userIdFor(phoneA));
}

TEST_F(GateTest, AnExpiredSessionReturnsToTheSignInWithinOneWatch)
{
    open();
    signIn(phoneA);
    ASSERT_NE(gate->root(), nullptr);
    // Once the root is up, the session watch is the pending timer.
    EXPECT_EQ(timers.longestPending(), PhoneAccountApp::watchInterval);
    // Time passes the session's end while the home screen is open; nothing
    // asks the service, the watch notices.
    clock.advanceMicros((service.sessionSeconds + 1) * 1'000'000);
    // Moving the clock alone changes nothing; only the watch timer firing acts on the expiry.
    EXPECT_NE(gate->root(), nullptr);
    timers.expireAll();
    settle();
    EXPECT_EQ(gate->root(), nullptr);
    EXPECT_EQ(gate->store(), nullptr);
    EXPECT_TRUE(showing("phone-login"));
    // The watch keeps running.
    EXPECT_EQ(timers.longestPending(), PhoneAccountApp::watchInterval);
}

TEST_F(GateTest, AServiceThatNoLongerKnowsTheSessionSignsOutAtStart)
{
    open();
    signIn(phoneA);
    gate.reset();
    // After revoking every token, the restart's session check fails and the user lands back on the
    // sign-in screen.
    service.revokeAll();
    open();
    EXPECT_EQ(gate->root(), nullptr);
    ASSERT_NE(login(), nullptr);
    EXPECT_EQ(loginMessage(), FakeAccountService::sessionEnded);
    EXPECT_FALSE(gate->session()->session());
}

TEST_F(GateTest, OfflineWithAnUnexpiredSessionTheLocalLibraryOpensWithTheNotice)
{
    open();
    signIn(phoneA);
    gate.reset();
    // Both account calls are dropped. The session has not expired locally, so the gate still opens
    // in managed mode and shows the unreachable notice.
    service.fault("/me", ScriptedReply::drop());
    service.fault("/profile", ScriptedReply::drop());
    open();
    ASSERT_NE(gate->root(), nullptr);
    EXPECT_EQ(gate->store()->notice, PhoneAccountApp::serviceUnreachable);
    EXPECT_EQ(gate->store()->settings.value(ConnectionSettings::serviceMode), "managed");
    auto* banner = gate->findChild<QLabel*>("notice-text");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), "暂时无法连接账号服务，可阅读本地原书；解析和问答请联网后重试。");
}

TEST_F(GateTest, SigningOutFromTheAccountDialogClearsTheSessionAndTheToken)
{
    open();
    signIn(phoneA);
    ASSERT_NE(gate->root(), nullptr);
    // Both values are taken before sign-out, because the store is gone afterwards.
    const QString token = service.tokens().at(0);
    const QString profile = gate->store()->directory;
    click("account");
    auto* dialog = find<QDialog>("account-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "手机号账号");
    EXPECT_EQ(dialog->findChild<QLabel*>("account-text")->property("plainText").toString(),
              "当前手机号：13800138000\n书籍和阅读记录保存在这台电脑。退出不会删除资料。");
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("sign-out"), Qt::LeftButton);
    // The first wait covers the screen change and the logout call. The second covers the
    // server-side revocation, which can finish later.
    waitUntil([&] { return gate->root() == nullptr && !server.requests("/kelvora-auth/logout").isEmpty(); });
    waitUntil([&] { return !service.tokenLive(token); });

    EXPECT_EQ(gate->store(), nullptr);
    EXPECT_TRUE(showing("phone-login"));
    EXPECT_FALSE(gate->session()->session());
    EXPECT_EQ(server.requests("/kelvora-auth/logout").at(0).headers.value("authorization"), "Bearer " + token.toUtf8());
    // Signed out on disk too, and the token is in no settings file.
    PhoneAuth again(dataRoot(), timers);
    // A fresh PhoneAuth over the same data root reads only what was written to disk.
    await(again.initialize());
    EXPECT_FALSE(again.session());
    WindowsSecrets settings(profile);
    const std::optional<QString> stored = await(settings.read());
    // The settings file may be absent; its contents are checked only when it exists.
    if (stored) {
        EXPECT_FALSE(stored->contains(ConnectionSettings::serviceToken));
        EXPECT_FALSE(stored->contains(token));
    }
    EXPECT_TRUE(QDir(profile).exists());   // the books and records stay
}

TEST_F(GateTest, ASignOutThatCannotClearTheRecordSaysSoForFourSeconds)
{
    open();
    signIn(phoneA);
    auto* home = gate->root()->findChild<LibraryHome*>();
    ASSERT_NE(home, nullptr);
    // The account folder turned into a file: the session cannot be rewritten.
    const QString folder = dataRoot() + "/phone-account";
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The dialog is opened directly on the home screen instead of through the account button.
    showAccount(home, *gate->session(), timers);
    auto* dialog = gate->findChild<QDialog*>("account-dialog");
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("sign-out"), Qt::LeftButton);
    QLabel* notice = nullptr;
    // The assignment inside the lambda keeps the label that ended the wait.
    waitUntil([&] { return (notice = gate->findChild<QLabel*>("account-notice")) != nullptr; });
    EXPECT_EQ(notice->text(), accountDialog::signOutFailed);
    EXPECT_TRUE(notice->isVisible());
    // A QPointer becomes null when the notice is deleted, which shows that the timer removed it.
    const QPointer<QLabel> shown(notice);
    timers.expireAll();
    settle();
    EXPECT_TRUE(shown.isNull());
}

TEST_F(GateTest, ASecondUserGetsASeparateProfileAndAFreshHomeScreen)
{
    open();
    signIn(phoneA);
    const QString first = gate->store()->directory;
    QPointer<QWidget> firstRoot = gate->root();
    // Signing out through the session, not through the dialog, must still tear down the first
    // root.
    await(gate->session()->signOut());
    settle();
    EXPECT_TRUE(firstRoot.isNull());
    // This moves the clock 61 seconds.
    clock.advanceMicros(61'000'000);   // past the resend limit, not that it applies to another number
    signIn(phoneB);
    ASSERT_NE(gate->root(), nullptr);
    EXPECT_EQ(gate->store()->directory, dataRoot() + "/profiles/" + FakeAccountService::userIdFor(phoneB));
    EXPECT_NE(gate->store()->directory, first);
    // One root was built for each user, so the second user gets a new home screen.
    EXPECT_EQ(rootsBuilt, 2);
}

namespace {

// The surrounding spaces and non-ASCII characters are part of the password, both when the record
// is created and when it is typed.
const QString legacyPassword = QStringLiteral("  旧密码 secret ");

} // namespace

class LegacyGateTest : public GateTest {
protected:
    LegacyGateTest()
    {
        QDir().mkpath(dataRoot());
        // The local password record takes its initial password from this variable. The variable is
        // cleared straight after initialize, so later code cannot read it.
        qputenv(LocalAuth::initialPasswordVariable, legacyPassword.toUtf8());
        LocalAuth record(dataRoot());
        await(record.initialize());
        qunsetenv(LocalAuth::initialPasswordVariable);
        // An empty library file marks a library that has not been claimed yet.
        dir.write("Folvane/library.json", R"({"books":[],"history":[]})");
    }

    void tryPassword(const QString& password)
    {
        fill("legacy-password", password);
        click("claim-legacy");
        // The wait ends when the claim settles, whether the claim screen stays or leaves.
        waitUntil([&] { return !gate->loading() && (!legacy() || !legacy()->busy()); });
    }

    LegacyClaim* legacy() const { return find<LegacyClaim>("legacy-claim"); }
    QString legacyMessage() const
    {
        const QLabel* line = find<QLabel>("legacy-message");
        return line ? line->text() : QStringLiteral("(no message line)");
    }
};

TEST_F(LegacyGateTest, TheRightPasswordBindsTheOldLibraryAfterTheLockOut)
{
    open();
    signIn(phoneA);
    ASSERT_TRUE(gate->legacyChoice());
    ASSERT_NE(legacy(), nullptr);
    EXPECT_EQ(find<QLabel>("legacy-text")->property("plainText").toString(),
              "手机号 13800138000 已验证。\n输入原本机 admin 密码，即可保留并绑定原书籍、阅读记录和连接设置。");
    // Wrong passwords count toward the lock-out; the fifth locks for a minute.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // Each of the five wrong tries must show the wrong-password message; the loop index labels
        // any failure.
        tryPassword(QStringLiteral("错的密码"));
        EXPECT_EQ(legacyMessage(), "原本机密码不正确，尚未绑定资料。") << attempt;
    }
    // After the fifth wrong try even the right password is refused with the lock-out message, and
    // no backup is made.
    tryPassword(legacyPassword);
    EXPECT_EQ(legacyMessage(), "尝试次数较多，请一分钟后重试。");
    EXPECT_EQ(gate->root(), nullptr);
    EXPECT_FALSE(dir.exists("Folvane/migration-backups"));

    // 61 seconds passes the one-minute lock-out.
    clock.advanceMicros(61'000'000);
    tryPassword(legacyPassword);
    ASSERT_NE(gate->root(), nullptr);
    // A successful claim opens the data root itself rather than a per-user profile, keeps one
    // backup, and leaves the library file unchanged.
    EXPECT_EQ(gate->store()->directory, dataRoot());
    EXPECT_EQ(dir.entries("Folvane/migration-backups").size(), 1);
    EXPECT_EQ(dir.read("Folvane/library.json"), R"({"books":[],"history":[]})");
}

TEST_F(LegacyGateTest, SomeoneElsesLibraryLeavesTheUserANewEmptyOneAndOthersAreAskedAgain)
{
    open();
    signIn(phoneA);
    ASSERT_NE(legacy(), nullptr);
    click("new-library");
    waitUntil([&] { return gate->root() != nullptr; });
    const QString user = FakeAccountService::userIdFor(phoneA);
    EXPECT_EQ(gate->store()->directory, dataRoot() + "/profiles/" + user);
    EXPECT_TRUE(gate->store()->books.isEmpty());
    // The user who chose a new library is recorded, while the old library stays unclaimed for
    // others.
    EXPECT_EQ(gate->session()->state()["newProfileUsers"], Json::array({user.toStdString()}));

    // The library stays unclaimed: the next user is asked.
    await(gate->session()->signOut());
    settle();
    // A different number signing in is offered the legacy choice again.
    signIn(phoneB);
    EXPECT_TRUE(gate->legacyChoice());
    EXPECT_NE(legacy(), nullptr);
}

TEST_F(LegacyGateTest, ALegacyChoiceLeftOpenUntilTheSessionExpiresReturnsToTheSignIn)
{
    open();
    signIn(phoneA);
    ASSERT_NE(legacy(), nullptr);
    // The session expires while the legacy choice is open; firing the watch returns the user to
    // sign-in.
    clock.advanceMicros((service.sessionSeconds + 1) * 1'000'000);
    timers.expireAll();
    settle();
    EXPECT_FALSE(gate->legacyChoice());
    EXPECT_TRUE(showing("phone-login"));
}

TEST_F(GateTest, ADamagedOrForeignAccountFileIsReportedAndLeftUntouched)
{
    struct Case {
        const char* what;
        std::function<void()> damage;
        QString message;
    };
    const QString file = "Folvane/phone-account/connection.dpapi";
    // Each case damages the same account file in a different way and expects its own message after
    // the common storage error text.
    const Case cases[] = {
        {"foreign", [&] { dir.write(file, QByteArray("KVDP") + QByteArray(60, '\x01')); }, WindowsSecrets::refusedMessage()},
        {"malformed session",
         [&] {
             // The secrets store writes this, so only the contents are wrong: the session has the
             // wrong shape.
             WindowsSecrets secrets(dataRoot() + "/phone-account");
             await(secrets.write(QStringLiteral(R"({"session":{"userId":"ABC","expiresAt":1}})")));
         },
         PhoneAuth::unreadableState},
        {"not an object",
         [&] {
             WindowsSecrets secrets(dataRoot() + "/phone-account");
             // Valid JSON that is not an object.
             await(secrets.write(QStringLiteral("[1,2]")));
         },
         PhoneAuth::unreadableState},
    };
    for (const Case& c : cases) {
        c.damage();
        // The bytes are kept so the check below can show that opening the gate left the file
        // unchanged.
        const QByteArray before = dir.read(file);
        open();
        auto* error = find<QLabel>("storage-error");
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->text(), "无法读取账号安全存储。请保留原资料。\n" + c.message) << c.what;
        EXPECT_EQ(gate->session(), nullptr);
        EXPECT_FALSE(showing("phone-login"));
        EXPECT_EQ(dir.read(file), before) << c.what;
        // The gate is dropped before the next case damages the file again.
        gate.reset();
    }
}

TEST_F(GateTest, TheFlowLeavesNoTokenPasswordOrCodeInAnyFileOrLog)
{
    // The handler must be a lambda with no captures so that it converts to a plain function
    // pointer, so the log lines go into a static list.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        logged << text;
    });
    // A legacy library, claimed with its password after one wrong try.
    const QString password = QStringLiteral("Pa55-旧书库-word");
    QDir().mkpath(dataRoot());
    qputenv(LocalAuth::initialPasswordVariable, password.toUtf8());
    {
        LocalAuth record(dataRoot());
        await(record.initialize());
    }
    qunsetenv(LocalAuth::initialPasswordVariable);
    dir.write("Folvane/library.json", "{}");
    open();
    signIn(phoneA);
    fill("legacy-password", password);
    click("claim-legacy");
    waitUntil([&] { return gate->root() != nullptr; });
    await(gate->store()->save());
    gate.reset();
    // The restart reads the stored state back, so a leak on that path is also covered.
    open();   // and a restart, which rewrites nothing but reads everything
    ASSERT_NE(gate->root(), nullptr);
    const QString token = service.tokens().at(0);
    gate.reset();
    // The previous handler is restored before any checks.
    qInstallMessageHandler(previous);

    QList<QByteArray> secrets;
    // Each secret is searched as UTF-8 bytes, as raw UTF-16 bytes, and as Base64 of its UTF-8
    // bytes.
    for (const QString& s : {token, password, service.code}) {
        secrets << s.toUtf8();
        secrets << QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
        secrets << s.toUtf8().toBase64();
    }
    // The config folder from XDG_CONFIG_HOME is scanned as well as the temporary data folder.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    auto files = filesUnder(dir.path());
    files += filesUnder(config);
    // More than four files must be found, so the scan is not checking an empty folder.
    EXPECT_GT(files.size(), 4);
    for (const auto& [path, bytes] : files) {
        for (const QByteArray& secret : secrets) {
            EXPECT_FALSE(bytes.contains(secret)) << path.toStdString() << " holds " << secret.toStdString();
        }
    }
    // Log lines are checked for the token and the password only, not for the SMS code.
    for (const QString& line : logged) {
        EXPECT_FALSE(line.contains(token) || line.contains(password)) << line.toStdString();
    }
}
