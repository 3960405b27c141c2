/*
 * Checks the static mapping darkFromPortal(value, current). In it 1 means dark, 2 means light, and
 * 0 returns the current flag unchanged. The value is read through one or two QDBusVariant layers,
 * and a string value gives false when current is false.
 */
#include "platform/theme_probe.h"

#include <QDBusVariant>

#include <gtest/gtest.h>

using kelvora::ThemeProbe;

TEST(ThemeProbe, ReadsThePortalsColourScheme)
{
    EXPECT_TRUE(ThemeProbe::darkFromPortal(QVariant::fromValue(1u), false));
    EXPECT_FALSE(ThemeProbe::darkFromPortal(QVariant::fromValue(2u), true));
    // With 0 the result equals the second argument, as the next line shows with false.
    EXPECT_TRUE(ThemeProbe::darkFromPortal(QVariant::fromValue(0u), true));    // no preference: keep
    EXPECT_FALSE(ThemeProbe::darkFromPortal(QVariant::fromValue(0u), false));
    // The portal wraps the value in a variant, sometimes twice.
    const QVariant once = QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)));
    EXPECT_TRUE(ThemeProbe::darkFromPortal(once, false));
    EXPECT_TRUE(ThemeProbe::darkFromPortal(QVariant::fromValue(QDBusVariant(once)), false));
    EXPECT_FALSE(ThemeProbe::darkFromPortal(QVariant(QStringLiteral("dark")), false));
}
