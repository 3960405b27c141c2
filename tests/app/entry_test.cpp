#include "app/entry.h"
#include "app/first_screen.h"
#include "core/errors.h"
#include "support/await.h"
#include "platform/data_protection.h"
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
    static QLibrary library(QStringLiteral(KELVORA_APP_LIBRARY));
    const auto entry = reinterpret_cast<KelvoraAppMain>(library.resolve("kelvora_app_main"));
    EXPECT_NE(entry, nullptr) << library.errorString().toStdString();
    QEventLoop loop;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(30000);
    const char* args[] = {"--verbose", nullptr};
    EXPECT_EQ(entry(1, args, &content, [](void* l) { static_cast<QEventLoop*>(l)->quit(); }, &loop), 0);
    loop.exec();
    return content.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
}

} // namespace

TEST(Entry, OpensTheLocalProfileAndShowsTheSignedInRoot)
{
    test::TempFolder dir;
    ::setenv("LOCALAPPDATA", QFile::encodeName(dir.path()).constData(), 1);
    QWidget content;
    QWidget* screen = startApp(content);
    ASSERT_NE(screen, nullptr);
    EXPECT_NE(content.findChild<QWidget*>("reading-app"), nullptr);
    EXPECT_NE(content.findChild<QWidget*>("shelf"), nullptr);
    EXPECT_TRUE(QDir(dir.file("Folvane")).exists());
    ::unsetenv("LOCALAPPDATA");
}

TEST(Entry, AProfileThatCannotBeOpenedShowsTheFallbackLinesOnly)
{
    test::TempFolder dir;
    dir.write("Folvane/connection.dpapi", AesGcmProtection(QByteArray(32, 'o')).protect("{}"));
    ::setenv("LOCALAPPDATA", QFile::encodeName(dir.path()).constData(), 1);
    QWidget content;
    startApp(content);
    auto* text = content.findChild<QLabel*>("startup-fallback-text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("Kelvora暂时无法读取本机配置或账号。"));
    EXPECT_EQ(content.findChild<QWidget*>("reading-app"), nullptr);
    ::unsetenv("LOCALAPPDATA");
}

namespace {

QCoro::Task<PdfSetup> failingPreparation()
{
    throw FileSystemError(QStringLiteral("字体文件夹无法读取"));
    co_return PdfSetup{};
}

void countFrame(void* frames) { ++*static_cast<int*>(frames); }

} // namespace

TEST(Entry, AFailureWhilePreparingReadingStillShowsTheFallbackAndTheFirstFrame)
{
    test::TempFolder dir;
    ::setenv("LOCALAPPDATA", QFile::encodeName(dir.path()).constData(), 1);
    QWidget content;
    new QVBoxLayout(&content);
    int frames = 0;
    test::await(showFirstScreen(QPointer<QWidget>(&content), &failingPreparation, &countFrame, &frames));
    EXPECT_EQ(frames, 1);
    auto* text = content.findChild<QLabel*>("startup-fallback-text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("Kelvora暂时无法读取本机配置或账号。"));
    EXPECT_EQ(content.findChild<QWidget*>("reading-app"), nullptr);
    ::unsetenv("LOCALAPPDATA");
}
