// The sign-in screen: what it refuses before sending, the code's countdown,
// the service's answers, the policies, and how it looks.
#include "accounts/account_dialog.h"
#include "accounts/clean_error.h"
#include "accounts/gate_fixture.h"
#include "accounts/legacy_claim.h"
#include "accounts/policy_dialog.h"
#include "accounts/sign_in_checks.h"
#include "home/library_home.h"
#include "core/errors.h"
#include "core/installed_settings.h"
#include "support/screen_helpers.h"

#include <sys/stat.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Saves a picture of the widget under the given name, so each visual state checked below also
// leaves an image.
void shoot(QWidget* widget, const QString& name) { saveScreenshot(widget, name); }

} // namespace

TEST(CleanError, UserTextsPassConnectionFailuresAreOneHintTheRestIsNotDone)
{
    // Wraps each exception value in an exception_ptr, so cleanError sees it as it would a caught
    // failure. User texts pass through unchanged. Network and timeout errors become one connection
    // hint. Format errors, standard exceptions and nulls become a generic not-done message.
    const auto of = [](auto error) { return cleanError(std::make_exception_ptr(error)); };
    EXPECT_EQ(of(UserError(QStringLiteral("原本机密码不正确，尚未绑定资料。"))), "原本机密码不正确，尚未绑定资料。");
    EXPECT_EQ(of(NetworkError(PhoneAuth::timedOut)), "网络连接失败，请检查网络后重试。");
    EXPECT_EQ(of(TimeoutError(QStringLiteral("x"))), "网络连接失败，请检查网络后重试。");
    EXPECT_EQ(of(FormatError(QStringLiteral("x"))), "操作未完成，请稍后重试。");
    EXPECT_EQ(of(std::runtime_error("x")), "操作未完成，请稍后重试。");
    // A null exception_ptr is handled like an unknown failure instead of being rethrown.
    EXPECT_EQ(cleanError(nullptr), "操作未完成，请稍后重试。");
}

TEST(SignInChecks, PhoneNumbersAndCodesOfEveryWrongShape)
{
    // A valid phone is exactly eleven ASCII digits starting with 1. The 10 and 12 prefixes are
    // refused while 13 and 19 pass. Any whitespace, newline, separator, country code, letter or
    // full-width digit fails.
    EXPECT_TRUE(signInChecks::validPhone("13800138000"));
    EXPECT_TRUE(signInChecks::validPhone("19912345678"));
    for (const char* phone : {"", "12800138000", "10800138000", "1380013800", "138001380001", "1380013 800",
                              " 13800138000", "13800138000 ", "13800138000\n", "１３８００１３８０００", "1380013800a",
                              "+8613800138000", "138-0013-8000"}) {
        EXPECT_FALSE(signInChecks::validPhone(QString::fromUtf8(phone))) << phone;
    }
    // A code is exactly six ASCII digits, and a leading zero is allowed. Five or seven digits,
    // spaces, newlines, letters, signs and full-width digits are refused.
    EXPECT_TRUE(signInChecks::validCode("012345"));
    for (const char* code : {"", "24681", "2468100", "246 81", " 246810", "246810\n", "２４６８１０", "24681a", "-24681"}) {
        EXPECT_FALSE(signInChecks::validCode(QString::fromUtf8(code))) << code;
    }
}

TEST_F(GateTest, PhoneNumbersOfEveryWrongShapeAreRefusedBeforeSending)
{
    // The form opens with no message, so any message seen later comes from the action just taken.
    open();
    shoot(gate.get(), "sign-in-empty");
    EXPECT_EQ(loginMessage(), "");
    // The number field waits for typing: the keyboard alone gets a code sent.
    EXPECT_EQ(gate->focusWidget(), find<QLineEdit>("phone"));
    // What the field can be given (typed, pasted, or set by an input method);
    // it holds eleven characters at most.
    const QString wrong[] = {
        "",                           // nothing
        "12800138000",                // 12 is no mobile prefix
        "1380013800",                 // ten digits
        "1380013 800",                // a space inside
        " 1380013800",                // a leading space
        "１３８００１３８０００",     // full-width digits
        "1380013800a",                // a letter
        "+8613800138",                // with the country code
    };
    // Each wrong number is set directly, and the ASSERT confirms the field holds it as given. This
    // bypasses the keyboard filter tested at the end.
    for (const QString& phone : wrong) {
        fill("phone", phone);
        ASSERT_EQ(find<QLineEdit>("phone")->text(), phone);
        click("send-code");
        EXPECT_EQ(loginMessage(), "请输入正确的中国大陆手机号。") << phone.toStdString();
        click("login");   // another rule's message, so each case is seen afresh
        EXPECT_NE(loginMessage(), "请输入正确的中国大陆手机号。");
    }
    // Every refusal above happened on the client: the fake server received nothing.
    EXPECT_TRUE(server.requests().isEmpty());

    // From the keyboard the field takes digits only, eleven at most.
    auto* field = find<QLineEdit>("phone");
    field->clear();
    // The letter and the space are dropped, and input stops at eleven digits, so the trailing 999
    // never lands.
    QTest::keyClicks(field, "138a0013 8000999");
    EXPECT_EQ(field->text(), "13800138000");
}

TEST_F(GateTest, TheFormStaysWhereItIsWhenAMessageAppears)
{
    open();
    auto* consent = find<QCheckBox>("consent");
    // Events are processed before measuring so any relayout caused by the message has already
    // happened. The checkbox's position in gate coordinates shows whether the form moved.
    const auto place = [&] {
        QCoreApplication::processEvents();
        return consent->mapTo(gate.get(), QPoint(0, 0));
    };
    const QPoint before = place();
    fill("phone", "123");
    click("send-code");
    ASSERT_EQ(loginMessage(), "请输入正确的中国大陆手机号。");
    EXPECT_EQ(place(), before);   // a click aimed at the box still lands on it
    shoot(gate.get(), "sign-in-message");
}

TEST_F(GateTest, TheSubmitRulesInTheirOrderAndCodesOfEveryWrongShape)
{
    open();
    // Nothing ticked: the consent comes first, whatever else is missing.
    click("login");
    EXPECT_EQ(loginMessage(), "请先阅读并同意用户协议和隐私政策。");
    find<QCheckBox>("consent")->setChecked(true);
    fill("phone", phoneA);
    fill("sms-code", "246810");
    // Consent and a well-formed code are not enough: no code has been requested for this number
    // yet.
    click("login");
    EXPECT_EQ(loginMessage(), "请先为当前手机号获取验证码。");

    // A code is now really sent to phoneA, so the refusals that follow come from the code's shape
    // alone.
    requestCode(phoneA);
    const QString wrong[] = {"", "24681", "246 81", "２４６８１０", "24681a", "24681\n"};
    for (const QString& code : wrong) {
        fill("sms-code", code);
        ASSERT_EQ(find<QLineEdit>("sms-code")->text(), code);
        click("login");
        EXPECT_EQ(loginMessage(), "请输入六位验证码。") << code.toStdString();
    }
    // A changed number needs its own code.
    fill("phone", "13800138001");
    // Going back to the first number does not bring back its earlier code request; once the number
    // changed, that request was forgotten.
    fill("phone", phoneA);
    fill("sms-code", "246810");
    click("login");
    EXPECT_EQ(loginMessage(), "请先为当前手机号获取验证码。");
    // No login request reached the service and no root view was built.
    EXPECT_TRUE(server.requests("/kelvora-auth/login").isEmpty());
    EXPECT_EQ(gate->root(), nullptr);
}

TEST_F(GateTest, TheSendButtonCountsDownFromSixtyAndTheServiceLimitsResends)
{
    open();
    requestCode(phoneA);
    auto* send = find<SoftButton>("send-code");
    // Right after a successful send, the button shows sixty seconds and has no action, so it
    // cannot be pressed again.
    EXPECT_EQ(send->text(), "60s 后重发");
    EXPECT_FALSE(send->hasAction());
    EXPECT_EQ(loginMessage(), "");
    // Each expireAll fires the pending timers once and counts one second down; thirty of them
    // leave thirty seconds.
    for (int i = 0; i < 30; ++i) timers.expireAll();
    settle();
    EXPECT_EQ(send->text(), "30s 后重发");
    shoot(gate.get(), "sign-in-code-sent");

    // The service refuses a second code for the same number within its
    // interval: its own text is shown.
    for (int i = 0; i < 30; ++i) timers.expireAll();
    settle();
    EXPECT_EQ(send->text(), "获取验证码");
    EXPECT_TRUE(send->hasAction());
    click("send-code");
    waitUntil([&] { return !login()->busy(); });
    // The service's own interval has not passed on the shared clock, so its refusal text shows and
    // no second code is sent. The button goes back to its idle label instead of restarting the
    // countdown.
    EXPECT_EQ(loginMessage(), FakeAccountService::tooSoon);
    EXPECT_EQ(send->text(), "获取验证码");
    EXPECT_EQ(service.codesSentTo(phoneA), 1);

    // Advancing the shared clock sixty seconds puts the service's interval behind it, so the next
    // send succeeds and is counted.
    clock.advanceMicros(60'000'000);
    click("send-code");
    waitUntil([&] { return !login()->busy(); });
    EXPECT_EQ(loginMessage(), "");
    EXPECT_EQ(service.codesSentTo(phoneA), 2);
}

TEST_F(GateTest, TheServicesRefusalsAndFailuresReachTheMessageLine)
{
    open();
    requestCode(phoneA);
    find<QCheckBox>("consent")->setChecked(true);
    fill("sms-code", "135790");
    click("login");
    waitUntil([&] { return !login()->busy(); });
    // A wrong code brings the service's own refusal text, and the login button returns to its idle
    // label once the call is done.
    EXPECT_EQ(loginMessage(), FakeAccountService::wrongCode);
    EXPECT_EQ(find<SoftButton>("login")->text(), "登录 / 注册");
    shoot(gate.get(), "sign-in-failure");

    // The code's five minutes pass.
    clock.advanceMicros(5 * 60 * 1'000'000);
    // The right code, now past its five minutes on the shared clock, is refused as expired.
    fill("sms-code", service.code);
    click("login");
    waitUntil([&] { return !login()->busy(); });
    EXPECT_EQ(loginMessage(), FakeAccountService::codeExpired);

    // No connection at all.
    for (int i = 0; i < PhoneLogin::countdownSeconds; ++i) timers.expireAll();
    settle();
    // drop() makes the fake server give no answer, which reaches the screen as the connection hint
    // from cleanError.
    service.fault("/sms", ScriptedReply::drop());
    click("send-code");
    waitUntil([&] { return !login()->busy(); });
    EXPECT_EQ(loginMessage(), "网络连接失败，请检查网络后重试。");
    EXPECT_EQ(gate->root(), nullptr);
}

// An administrator's settings file the app refused: the sign-in screen names
// it and says why, and a connection failure (its likely effect) does not
// hide it; other messages still show.
TEST_F(GateTest, ARefusedSettingsFileIsNamedOnTheSignInScreen)
{
    TempFolder etc;
    etc.write(QStringLiteral("app.conf"), "managedServiceUrl=https://reading.example.org/kelvora-auth\n");
    const QString conf = etc.file(QStringLiteral("app.conf"));
    ::chmod(QFile::encodeName(conf).constData(), 0666);
    // The refusal is shown as soon as the screen opens, before any request is made.
    ScopedEndpoints refused(withInstalledSettings(endpointsFor(server), conf));
    open();
    const QString notice = loginMessage();
    EXPECT_TRUE(notice.startsWith(QStringLiteral("本机的 Kelvora 设置文件 ") + conf + QStringLiteral(" 无法使用"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("可被其他用户改写"))) << notice.toStdString();
    shoot(gate.get(), "sign-in-settings-refused");

    service.fault("/sms", ScriptedReply::drop());
    fill("phone", phoneA);
    click("send-code");
    waitUntil([&] { return !login()->busy(); });
    // login()->message() holds the network failure, while the line shown still carries the
    // settings notice. The likely consequence does not replace its cause.
    EXPECT_EQ(login()->message(), "网络连接失败，请检查网络后重试。");
    EXPECT_EQ(loginMessage(), notice);

    fill("phone", "1380013800");
    click("send-code");
    // A client-side refusal still replaces the notice.
    EXPECT_EQ(loginMessage(), signInChecks::wrongPhone);
}

TEST_F(GateTest, AMalformedSessionAnswerIsRefusedAndNothingIsStored)
{
    open();
    const QString user = FakeAccountService::userIdFor(phoneA);
    // Each variant breaks one rule of the session answer: a user id differing only in letter case,
    // a trailing newline on the id, an expiry sent as text, and no expiry at all.
    Json upper{{"token", "t-1"}, {"userId", user.toUpper().toStdString()}, {"expiresAt", gateNow + 60}, {"phone", "13800138000"}};
    Json trailing = upper;
    trailing["userId"] = (user + "\n").toStdString();
    Json textExpiry = upper;
    textExpiry["userId"] = user.toStdString();
    textExpiry["expiresAt"] = std::to_string(gateNow + 60);
    Json noExpiry = textExpiry;
    noExpiry.erase("expiresAt");
    requestCode(phoneA);
    find<QCheckBox>("consent")->setChecked(true);
    fill("sms-code", service.code);
    for (const Json& answer : {upper, trailing, textExpiry, noExpiry}) {
        // fault() replaces the login route's reply with the scripted answer, so the real code is
        // used but the answer is malformed.
        service.fault("/login", ScriptedReply::json(answer));
        click("login");
        waitUntil([&] { return !login()->busy(); });
        EXPECT_EQ(loginMessage(), "登录结果异常。") << answer.dump();
        // After each refusal, no session is held, and neither the connection file nor the profiles
        // folder has been written.
        EXPECT_FALSE(gate->session()->session());
        EXPECT_FALSE(dir.exists("Folvane/phone-account/connection.dpapi"));
        EXPECT_FALSE(dir.exists("Folvane/profiles"));
    }
}

TEST_F(GateTest, TheAgreementAndThePrivacyPolicyOpenAndClose)
{
    open();
    click("agreement-link");
    // The dialog deletes itself when closed: watch it through a guard.
    const QPointer<QDialog> dialog = find<QDialog>("policy-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "用户协议");
    EXPECT_TRUE(dialog->findChild<QLabel*>("policy-text")->text().endsWith("版本：2026-10-22"));
    EXPECT_TRUE(dialog->findChild<QLabel*>("policy-text")->text().contains("Ostrel"));
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("policy-ok"), Qt::LeftButton);
    settle();
    // Either the dialog is already deleted, leaving the guard null, or it is at least hidden.
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    click("privacy-link");
    QDialog* privacy = nullptr;
    // The privacy dialog has the same object name as the agreement dialog, which may not be
    // deleted yet, so the visible one is taken.
    for (auto* d : gate->findChildren<QDialog*>("policy-dialog")) {
        if (d->isVisible()) privacy = d;
    }
    ASSERT_NE(privacy, nullptr);
    EXPECT_EQ(privacy->windowTitle(), "隐私政策");
    EXPECT_TRUE(privacy->findChild<QLabel*>("policy-text")->text().contains("阿里云短信服务"));
    EXPECT_TRUE(privacy->findChild<QLabel*>("policy-text")->text().endsWith("版本：2026-10-22"));
}

TEST_F(GateTest, PicturesOfTheLegacyChoiceAndTheAccountDialog)
{
    // A library file already in the data root makes the signed-in user choose between claiming
    // that earlier library and starting a new one.
    QDir().mkpath(dataRoot());
    dir.write("Folvane/library.json", "{}");
    open();
    signIn(phoneA);
    ASSERT_TRUE(gate->legacyChoice());
    fill("legacy-password", "x");
    // The claim fails because no earlier local account record exists, and the message says the
    // original data is kept.
    click("claim-legacy");
    waitUntil([&] { return !gate->loading() && !find<LegacyClaim>("legacy-claim")->busy(); });
    waitUntil([&] { return find<QLabel>("legacy-message")->isVisible(); });
    EXPECT_EQ(find<QLabel>("legacy-message")->text(), "缺少原本机账号记录，请联系维护人员核实，原资料已保留。");
    shoot(gate.get(), "legacy-choice");
    // Choosing a new library instead lets the gate build its root view.
    click("new-library");
    waitUntil([&] { return gate->root() != nullptr; });
    auto* home = gate->root()->findChild<LibraryHome*>();
    // Opens the account dialog over the home view with the current session and the fixture's
    // timers.
    showAccount(home, *gate->session(), timers);
    auto* dialog = gate->findChild<QDialog*>("account-dialog");
    ASSERT_NE(dialog, nullptr);
    settle();
    shoot(dialog, "account-dialog");
    EXPECT_EQ(dialog->findChild<QAbstractButton*>("account-close")->text(), "关闭");
    EXPECT_EQ(dialog->findChild<QAbstractButton*>("sign-out")->text(), "退出登录");
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("account-close"), Qt::LeftButton);
    settle();
    EXPECT_NE(gate->root(), nullptr);   // closing signs nobody out
}
