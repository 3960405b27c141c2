/*
 * Checks the order in which dataRoot picks its base folder from the environment, while
 * EnvironmentGuard puts the three variables back afterwards so later tests see the environment
 * they started with.
 */
#include "platform/app_folders.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets or clears environment variables for one test and restores them after.
class EnvironmentGuard {
public:
    EnvironmentGuard()
    {
        // Records each variable's value and whether it was set at all, since an unset variable and
        // one set to empty are restored differently.
        for (const char* name : names) saved.append(qgetenv(name)), present.append(qEnvironmentVariableIsSet(name));
    }
    ~EnvironmentGuard()
    {
        for (int i = 0; i < 3; ++i) {
            if (present[i]) ::setenv(names[i], saved[i].constData(), 1); else ::unsetenv(names[i]);
        }
    }
    static constexpr const char* names[3] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
    QList<QByteArray> saved;
    QList<bool> present;
};

} // namespace

TEST(AppFolders, DataRootFollowsLocalAppDataThenXdgThenHomeThenCurrentFolder)
{
    EnvironmentGuard guard;
    ::setenv("LOCALAPPDATA", "/la", 1);
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    ::setenv("HOME", "/home/reader", 1);
    EXPECT_EQ(kelvora::dataRoot(), "/la/Folvane");
    ::unsetenv("LOCALAPPDATA");
    EXPECT_EQ(kelvora::dataRoot(), "/xdg/Folvane");
    ::setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(kelvora::dataRoot(), "/home/reader/.local/share/Folvane");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(kelvora::dataRoot(), QDir::currentPath() + "/Folvane");
}
