// Shared main of the test executables: an application object for the event
// loop, and a private home so no test touches the real user's files or keys.
#include <QCoreApplication>
#ifdef KELVORA_TEST_WIDGETS
#include <QApplication>
#endif
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    const QByteArray root = QFile::encodeName(home.path());
    ::setenv("HOME", root.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    ::unsetenv("LOCALAPPDATA");
    // Local time eight hours ahead of UTC (no daylight saving, no tzdata
    // needed), so any mix-up of local and UTC calendar fields shows.
    // KELVORA_TEST_TZ runs the suite in another zone (one with daylight saving).
    const QByteArray zone = qEnvironmentVariableIsSet("KELVORA_TEST_TZ") ? qgetenv("KELVORA_TEST_TZ") : "CST-8";
    ::setenv("TZ", zone.constData(), 1);
    ::tzset();
#ifndef KELVORA_TEST_KEEP_SESSION_BUS
    // Without a session bus the data protection keeps its key in a file.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
#endif
#ifdef KELVORA_TEST_WIDGETS
    // Screens are driven without a display, under one locale whatever the
    // machine's, so renderings and screenshots do not depend on who runs them
    // (KELVORA_TEST_LOCALE picks another, to compare screenshots).
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QByteArray locale = qEnvironmentVariableIsSet("KELVORA_TEST_LOCALE") ? qgetenv("KELVORA_TEST_LOCALE") : "C.UTF-8";
    ::setenv("LANG", locale.constData(), 1);
    ::setenv("LC_ALL", locale.constData(), 1);
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
