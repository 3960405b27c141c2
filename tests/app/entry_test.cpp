/*
 * Tests start-up through the app library's exported entry, loaded as a host would load it. Each
 * test points the local data folder at a temporary one and expects either the account gate with
 * phone sign-in, or the gate's storage error for an unreadable account file. It also checks that a
 * preparation failure still shows the fallback screen and reports exactly one first frame.
 */
#include "app/entry.h"
#include "app/first_screen.h"
#include "core/errors.h"
#include "support/await.h"
#include "platform/data_protection.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QEventLoop>
#include <QLabel>
#include <QLibrary>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kelvora;

namespace {

// Loads the app library the way the host does and runs its entry until it
// reports its first screen.
QWidget* startApp(QWidget& content)
{
    // Static, so the library stays loaded across tests.
    static QLibrary library(QStringLiteral(KELVORA_APP_LIBRARY));
    const auto entry = reinterpret_cast<KelvoraAppMain>(library.resolve("kelvora_app_main"));
    EXPECT_NE(entry, nullptr) << library.errorString().toStdString();
    // Passed to the entry as a plain pointer and reached by the callback through a cast.
    struct Waiting {
        QEventLoop loop;
        bool shown = false;
    } waiting;
    // Quits the loop after 30 seconds, so a missing first frame fails instead of hanging.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, &waiting.loop, &QEventLoop::quit);
    guard.start(30000);
    const char* args[] = {"--verbose", nullptr};
    // A lambda without captures converts to the plain function pointer the entry expects.
    const auto firstFrame = [](void* w) {
        static_cast<Waiting*>(w)->shown = true;
        static_cast<Waiting*>(w)->loop.quit();
    };
    EXPECT_EQ(entry(1, args, &content, firstFrame, &waiting), 0);
    // Once the PDF engine is ready, the first frame can come before the entry returns.
    if (!waiting.shown) waiting.loop.exec();
    EXPECT_TRUE(waiting.shown);
    // The first direct child is the shown screen, or null if there is none.
    return content.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
}

} // namespace

TEST(Entry, ShowsTheAccountGateWithItsSignInFirst)
{
    // Points the local data folder at an empty temporary folder, giving a fresh profile.
    test::TempFolder dir;
    ::setenv("LOCALAPPDATA", QFile::encodeName(dir.path()).constData(), 1);
    QWidget content;
    QWidget* screen = startApp(content);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->objectName(), "account-gate");
    EXPECT_TRUE(test::spinUntil([&] { return content.findChild<QWidget*>("phone-login") != nullptr; }));
    EXPECT_EQ(content.findChild<QWidget*>("reading-app"), nullptr);
    EXPECT_EQ(content.findChild<QWidget*>("startup-fallback"), nullptr);
    ::unsetenv("LOCALAPPDATA");
}

TEST(Entry, AnAccountFileThatCannotBeReadIsTheGatesStorageErrorNotTheFallback)
{
    test::TempFolder dir;
    // Sealed with a different key, so the app cannot open the account file.
    const QByteArray foreign = AesGcmProtection(QByteArray(32, 'o')).protect("{}");
    dir.write("Folvane/phone-account/connection.dpapi", foreign);
    ::setenv("LOCALAPPDATA", QFile::encodeName(dir.path()).constData(), 1);
    QWidget content;
    startApp(content);
    QLabel* error = nullptr;
    EXPECT_TRUE(test::spinUntil([&] { return (error = content.findChild<QLabel*>("storage-error")) != nullptr; }));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().startsWith("无法读取账号安全存储。请保留原资料。\n"));
    EXPECT_EQ(content.findChild<QWidget*>("startup-fallback"), nullptr);
    // The unreadable file is left exactly as it was.
    EXPECT_EQ(dir.read("Folvane/phone-account/connection.dpapi"), foreign);
    ::unsetenv("LOCALAPPDATA");
}

namespace {

// The co_return makes this a coroutine whose body fails with a file-system error.
QCoro::Task<PdfSetup> failingPreparation()
{
    throw FileSystemError(QStringLiteral("字体文件夹无法读取"));
    co_return PdfSetup{};
}

// Counts first frames through the context pointer.
void countFrame(void* frames) { ++*static_cast<int*>(frames); }

} // namespace

TEST(Entry, AFailureWhilePreparingReadingStillShowsTheFallbackAndTheFirstFrame)
{
    test::TempFolder dir;
    ::setenv("LOCALAPPDATA", QFile::encodeName(dir.path()).constData(), 1);
    QWidget content;
    new QVBoxLayout(&content);
    int frames = 0;
    // Even with preparation failing, the first frame is reported exactly once.
    test::await(showFirstScreen(QPointer<QWidget>(&content), &failingPreparation, &countFrame, &frames));
    EXPECT_EQ(frames, 1);
    auto* text = content.findChild<QLabel*>("startup-fallback-text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("Kelvora暂时无法读取本机配置或账号。"));
    EXPECT_EQ(content.findChild<QWidget*>("reading-app"), nullptr);
    ::unsetenv("LOCALAPPDATA");
}
