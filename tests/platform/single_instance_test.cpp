/*
 * Tests three parts of the single-instance guard. The first is the per-name lock: the holder may
 * acquire again, another object with the same name is refused until the holder is destroyed, and a
 * different name is independent. The second is usablePrivateFolder, which creates a missing folder
 * owner-only and rejects a link, an open folder, a plain file and a folder owned by someone else.
 * The third plants a link at the temporary folder's per-user name and checks that
 * userRuntimeFolder and the lock move to the cache folder instead.
 */
#include "platform/single_instance.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using kelvora::SingleInstance;

TEST(SingleInstance, OneHolderAtATimeAndTheLockGoesWithItsHolder)
{
    auto first = std::make_unique<SingleInstance>(QStringLiteral("KelvoraTestInstance"));
    EXPECT_EQ(first->acquire(), SingleInstance::State::Acquired);
    // A repeated acquire by the current holder still reports Acquired, so calling it twice never
    // locks the holder out.
    EXPECT_EQ(first->acquire(), SingleInstance::State::Acquired);
    SingleInstance second(QStringLiteral("KelvoraTestInstance"));
    EXPECT_EQ(second.acquire(), SingleInstance::State::AlreadyRunning);
    SingleInstance other(QStringLiteral("KelvoraOtherInstance"));
    EXPECT_EQ(other.acquire(), SingleInstance::State::Acquired);
    // Destroying the holder releases the lock, so the object refused above now gets it.
    first.reset();
    EXPECT_EQ(second.acquire(), SingleInstance::State::Acquired);
}

TEST(SingleInstance, OnlyAPrivateFolderOfOurOwnHoldsTheLock)
{
    kelvora::test::TempFolder dir;
    QDir(dir.path()).mkpath("elsewhere");
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("link")));
    QDir(dir.path()).mkpath("open");
    ::chmod(QFile::encodeName(dir.file("open")).constData(), 0755);
    dir.write("file", "x");
    QDir(dir.path()).mkpath("theirs");
    ::chmod(QFile::encodeName(dir.file("theirs")).constData(), 0700);
    // Giving a folder to another user usually needs privilege; when chown fails, the "theirs"
    // check is skipped rather than failed.
    const bool canGiveAway = ::chown(QFile::encodeName(dir.file("theirs")).constData(), 54321, 54321) == 0;

    EXPECT_TRUE(kelvora::usablePrivateFolder(dir.file("new")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("new")).constData(), &st), 0);
    // Only the permission bits are compared; 0700 leaves group and others no access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(kelvora::usablePrivateFolder(dir.file("link")));
    EXPECT_FALSE(kelvora::usablePrivateFolder(dir.file("open")));
    EXPECT_FALSE(kelvora::usablePrivateFolder(dir.file("file")));
    if (canGiveAway) {
        EXPECT_FALSE(kelvora::usablePrivateFolder(dir.file("theirs")));
    }
}

TEST(SingleInstance, ALinkPlantedAtTheSharedFolderSendsTheLockElsewhere)
{
    kelvora::test::TempFolder dir;
    QDir(dir.path()).mkpath("tmp");
    QDir(dir.path()).mkpath("victim");
    ASSERT_TRUE(QFile::link(dir.file("victim"), dir.file(QStringLiteral("tmp/kelvora-%1").arg(::geteuid()))));
    // Each variable is saved before it is changed, and restored before the checks on folder, so
    // later tests see the original environment.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray tmp = qgetenv("TMPDIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", QFile::encodeName(dir.file("tmp")).constData(), 1);
    ::setenv("XDG_CACHE_HOME", QFile::encodeName(dir.file("cache")).constData(), 1);

    const QString folder = kelvora::userRuntimeFolder();
    {
        SingleInstance instance(QStringLiteral("KelvoraPlantedTest"));
        EXPECT_EQ(instance.acquire(), SingleInstance::State::Acquired);
        EXPECT_TRUE(instance.lockPath().startsWith(dir.file("cache/")));
    }

    auto restore = [](const char* name, const QByteArray& value) {
        // qgetenv gives a null array for an unset variable, so such a variable is unset again
        // rather than set to an empty value.
        if (value.isNull()) ::unsetenv(name); else ::setenv(name, value.constData(), 1);
    };
    restore("XDG_RUNTIME_DIR", runtime);
    restore("TMPDIR", tmp);
    restore("XDG_CACHE_HOME", cache);

    EXPECT_EQ(folder, dir.file("cache/kelvora-instance"));
    // The link's target stays empty, so nothing was created through the planted link.
    EXPECT_EQ(dir.entries("victim"), QStringList{});
}
