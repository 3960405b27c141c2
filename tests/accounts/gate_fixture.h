/*
 * Provides GateTest, a gtest fixture that runs the phone account gate with LOCALAPPDATA pointed at
 * a temporary folder and a fake HTTPS account service behind it. The gate is driven through its
 * widgets by object name. All members share one manual clock and one set of manual timers, so a
 * test moves time and fires the gate's timers explicitly. A test calls open() to build and start
 * the gate, then uses fill, click, requestCode and signIn. Each of those settles pending events
 * before it returns, so the next check sees the settled screen.
 */
#pragma once
// The account gate over a temporary data root and the fake account service,
// driven as a user would: fields typed, buttons clicked, time moved by hand.
#include "accounts/phone_account_app.h"
#include "accounts/phone_auth.h"
#include "accounts/phone_login.h"
#include "app/reading_app.h"
#include "ui/soft_button.h"
#include "core/clock.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_account_service.h"
#include "support/spin.h"
#include "support/temp_folder.h"
#include "support/screen_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvora::test {

// The clock below takes microseconds, so this value is multiplied by 1'000'000 at construction.
inline const qint64 gateNow = 1'797'000'000;   // seconds; the clock starts here
inline const QString phoneA = QStringLiteral("13800138000");
inline const QString phoneB = QStringLiteral("15912345678");

class GateTest : public ::testing::Test {
protected:
    // The initializers depend on declaration order: server is declared before endpoints, and clock
    // before scoped. dir is also built before this body runs, so its path exists when LOCALAPPDATA
    // is set.
    GateTest() : endpoints(endpointsFor(server)), clock(Timestamp::utc(gateNow * 1'000'000)), scoped(clock)
    {
        ::setenv("LOCALAPPDATA", QFile::encodeName(dir.path()).constData(), 1);
    }
    ~GateTest() override
    {
        // The gate is destroyed while LOCALAPPDATA still points at the temporary folder.
        gate.reset();
        ::unsetenv("LOCALAPPDATA");
    }

    QString dataRoot() const { return dir.path() + QStringLiteral("/Folvane"); }

    // Opens the gate as the app does and waits until it has settled.
    void open()
    {
        // The factory counts every root it builds, so tests can tell a fresh home screen from a
        // reused one.
        gate = std::make_unique<PhoneAccountApp>(
            [this](AppStore& store, PhoneAuth& session, QWidget* parent) -> QWidget* {
                ++rootsBuilt;
                return new ReadingApp(store, session, parent);
            },
            timers);
        gate->resize(960, 720);
        gate->show();
        await(gate->start());
        // Awaiting start only covers the gate's own start; settle then delivers the events it
        // posted.
        settle();
    }

    void settle() { settleEvents(true); }

    void waitUntil(const std::function<bool()>& done)
    {
        // Inside a void helper, ASSERT_TRUE returns only from the helper, and the test goes on
        // marked as failed.
        ASSERT_TRUE(spinUntil(done));
        settle();
    }

    template <typename W = QWidget>
    W* find(const QString& name) const
    {
        W* widget = nullptr;
        // The last matching child that is visible under the gate wins. Top-level windows such as
        // dialogs also count. The result is null when nothing matches.
        for (W* candidate : gate->findChildren<W*>(name)) {
            if (candidate->isVisibleTo(gate.get()) || candidate->isWindow()) widget = candidate;
        }
        return widget;
    }

    bool showing(const QString& name) const { return find(name) != nullptr; }

    void click(const QString& name)
    {
        QWidget* widget = find(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // The click lands at the widget's centre, then events settle.
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }

    void fill(const QString& name, const QString& text)
    {
        auto* field = find<QLineEdit>(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->setText(text);
        settle();
    }

    // The sign-in screen's message line as the user sees it: empty when hidden.
    QString loginMessage() const
    {
        PhoneLogin* screen = login();
        auto* line = screen == nullptr ? nullptr : screen->findChild<QLabel*>(QStringLiteral("login-message"));
        // This sentinel tells a missing sign-in screen apart from a hidden message, which gives an
        // empty string.
        if (line == nullptr) return QStringLiteral("(no sign-in screen)");
        return line->isVisibleTo(screen) ? line->text() : QString();
    }

    // Requests a code for `phone` and waits for the answer.
    void requestCode(const QString& phone)
    {
        fill(QStringLiteral("phone"), phone);
        // The count taken before the click lets the wait tell a new SMS request from earlier ones.
        const auto before = server.requests(QStringLiteral("/kelvora-auth/sms")).size();
        click(QStringLiteral("send-code"));
        // login() is dereferenced here, so this wait expects the sign-in screen to still exist.
        waitUntil([&] { return server.requests(QStringLiteral("/kelvora-auth/sms")).size() > before && !login()->busy(); });
    }

    // The whole sign-in: number, code, consent, and the gate's next step.
    void signIn(const QString& phone)
    {
        requestCode(phone);
        fill(QStringLiteral("sms-code"), service.code);
        find<QCheckBox>(QStringLiteral("consent"))->setChecked(true);
        click(QStringLiteral("login"));
        // The wait ends on any of these outcomes: a root, a legacy choice, the sign-in screen
        // gone, or the sign-in screen no longer busy. Each test then checks which one happened.
        waitUntil([&] { return !gate->loading() && (gate->root() != nullptr || gate->legacyChoice() || !login() || !login()->busy()); });
    }

    PhoneLogin* login() const { return find<PhoneLogin>(QStringLiteral("phone-login")); }

    // Every file under a folder, with its bytes.
    static QList<QPair<QString, QByteArray>> filesUnder(const QString& folder)
    {
        QList<QPair<QString, QByteArray>> all;
        // Hidden and system files are included, so nothing written to disk escapes the scan.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            // Files that cannot be opened are skipped silently.
            if (file.open(QIODevice::ReadOnly)) all.append({path, file.readAll()});
        }
        return all;
    }

    FakeHttpsServer server;
    FakeAccountService service{server};
    ScopedEndpoints endpoints;
    ManualClock clock;
    ScopedClock scoped;
    ManualTimers timers;
    TempFolder dir;
    std::unique_ptr<PhoneAccountApp> gate;
    // Incremented by open()'s factory each time a root widget is built.
    int rootsBuilt = 0;
};

} // namespace kelvora::test
