/*
 * Starts the portal program named by KELVORA_FAKE_PORTAL and waits for it to print "ready". The
 * test then checks that a new ThemeProbe reads dark. After that, each line written to the
 * program's input switches the scheme, and changed is emitted with the new flag.
 */
#include "platform/theme_probe.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using kelvora::ThemeProbe;

// Runs on a private session bus with a stand-in desktop portal.
TEST(ThemeProbePortal, ReadsThePreferenceAndFollowsItsChanges)
{
    QProcess portal;
    portal.start(QStringLiteral(KELVORA_FAKE_PORTAL), {});
    // The probe is built only after "ready" is read, so the portal is already on the bus when it
    // asks.
    ASSERT_TRUE(portal.waitForReadyRead(10000));
    ASSERT_TRUE(portal.readAllStandardOutput().contains("ready"));

    ThemeProbe probe;
    EXPECT_TRUE(probe.dark());

    QSignalSpy changed(&probe, &ThemeProbe::changed);
    portal.write("light\n");
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_FALSE(probe.dark());
    // takeFirst removes the first recorded emission; its first argument is the new dark flag.
    EXPECT_FALSE(changed.takeFirst().at(0).toBool());

    portal.write("dark\n");
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_TRUE(probe.dark());
    portal.closeWriteChannel();
    portal.waitForFinished(5000);
}
