// The profile's remembered screen settings against a real folder.
#include "storage/ui_settings.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

TEST(UiSettings, TheLastFolderIsRememberedAcrossRunsElseHome)
{
    TempFolder profile;
    TempFolder books;
    UiSettings first(profile.path());
    await(first.load());
    EXPECT_EQ(first.startFolder(), QDir::homePath());   // nothing remembered yet
    await(first.setLastFolder(books.path()));
    EXPECT_EQ(profile.read("ui-settings.json"), QByteArray(R"({"lastFolder":")") + books.path().toUtf8() + R"("})");
    EXPECT_FALSE(profile.exists("ui-settings.json.tmp"));

    UiSettings next(profile.path());
    await(next.load());
    EXPECT_EQ(next.startFolder(), books.path());

    // A folder that is gone: home again.
    await(next.setLastFolder(books.file("gone")));
    UiSettings after(profile.path());
    await(after.load());
    EXPECT_EQ(after.startFolder(), QDir::homePath());
}

TEST(UiSettings, ADamagedFileIsKeptAndNeverWrittenOver)
{
    TempFolder profile;
    TempFolder books;
    profile.write("ui-settings.json", "{broken");
    UiSettings settings(profile.path());
    await(settings.load());
    EXPECT_EQ(settings.startFolder(), QDir::homePath());
    await(settings.setLastFolder(books.path()));
    EXPECT_EQ(settings.startFolder(), books.path());   // remembered for this run
    EXPECT_EQ(profile.read("ui-settings.json"), "{broken");
}

TEST(UiSettings, RecognisingScannedBooksIsOnUntilTurnedOffAndStaysOff)
{
    TempFolder profile;
    UiSettings first(profile.path());
    await(first.load());
    EXPECT_TRUE(first.autoRecognition());
    await(first.setAutoRecognition(false));
    EXPECT_EQ(profile.read("ui-settings.json"), R"({"lastFolder":"","autoRecognition":false})");

    UiSettings next(profile.path());
    await(next.load());
    EXPECT_FALSE(next.autoRecognition());
    await(next.setAutoRecognition(true));
    // On again: the file is as a user who never touched it has it.
    EXPECT_EQ(profile.read("ui-settings.json"), R"({"lastFolder":""})");

    // A value that is not true or false: the file is kept, recognition on.
    profile.write("ui-settings.json", R"({"lastFolder":"","autoRecognition":"no"})");
    UiSettings damaged(profile.path());
    await(damaged.load());
    EXPECT_TRUE(damaged.autoRecognition());
    await(damaged.setAutoRecognition(false));
    EXPECT_EQ(profile.read("ui-settings.json"), R"({"lastFolder":"","autoRecognition":"no"})");
}
