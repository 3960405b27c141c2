/*
 * Checks colour conversion against published reference values: HCT coordinates of two known
 * colours, the tones of a palette built from a seed, and the roles of a light scheme made from
 * that seed. Most colours are compared with close, which allows each red, green and blue byte to
 * differ by one.
 */
#include "ui/tonal_color.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>

using namespace kelvora;

namespace {

// Within one step per channel: the published values were made with
// floating point that rounds a shade differently now and then.
::testing::AssertionResult close(quint32 actual, quint32 expected)
{
    // Shifts 16, 8 and 0 pick red, green and blue; alpha is never compared. For 0xFF6750A4, shift
    // 8 gives 0x50.
    for (int shift : {16, 8, 0}) {
        const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
        // A gap of exactly one passes, so 0x50 against 0x51 is accepted but 0x50 against 0x52
        // fails.
        if (std::abs(a - e) > 1) {
            return ::testing::AssertionFailure() << QString::number(actual, 16).toStdString() << " is not near "
                                                 << QString::number(expected, 16).toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(Hct, KnownColoursInHct)
{
    const hct::Hct blue = hct::fromArgb(0xFF0000FF);
    EXPECT_NEAR(blue.hue, 282.788, 0.01);
    EXPECT_NEAR(blue.chroma, 87.230, 0.01);
    EXPECT_NEAR(blue.tone, 32.302, 0.01);
    const hct::Hct white = hct::fromArgb(0xFFFFFFFF);
    EXPECT_NEAR(white.tone, 100.0, 0.01);
    EXPECT_NEAR(white.chroma, 2.869, 0.01);
}

TEST(TonalPalette, BaselinePurpleTones)
{
    const hct::Hct seed = hct::fromArgb(0xFF6750A4);
    // Chroma is raised to at least 48, so a low-chroma seed still gets a palette of chroma 48.
    const TonalPalette primary(seed.hue, std::max(48.0, seed.chroma));
    const std::pair<int, quint32> tones[] = {{0, 0xFF000000}, {10, 0xFF21005D}, {20, 0xFF381E72}, {30, 0xFF4F378B},
                                             {40, 0xFF6750A4}, {80, 0xFFD0BCFF}, {90, 0xFFEADDFF}, {100, 0xFFFFFFFF}};
    // Tone 40 is expected to give back the seed 0xFF6750A4 itself.
    for (const auto& [tone, argb] : tones) EXPECT_TRUE(close(primary.tone(tone), argb)) << "tone " << tone;
}

TEST(ColorScheme, BaselineLightSchemeFromItsSeed)
{
    const ColorScheme s = ColorScheme::lightFromSeed(0xFF6750A4);
    EXPECT_TRUE(close(s.primary, 0xFF6750A4));
    EXPECT_TRUE(close(s.onPrimary, 0xFFFFFFFF));
    EXPECT_TRUE(close(s.primaryContainer, 0xFFEADDFF));
    EXPECT_TRUE(close(s.onPrimaryContainer, 0xFF21005D));
    EXPECT_TRUE(close(s.secondary, 0xFF625B71));
    EXPECT_TRUE(close(s.secondaryContainer, 0xFFE8DEF8));
    EXPECT_TRUE(close(s.tertiary, 0xFF7D5260));
    EXPECT_TRUE(close(s.tertiaryContainer, 0xFFFFD8E4));
    // The generated error roles of the Theme Builder of the same method (the
    // hand-picked baseline used #B3261E).
    EXPECT_EQ(s.error, 0xFFBA1B1Bu);
    EXPECT_EQ(s.errorContainer, 0xFFFFDAD4u);
    EXPECT_EQ(s.onErrorContainer, 0xFF410001u);
    EXPECT_TRUE(close(s.background, 0xFFFFFBFE));
    EXPECT_TRUE(close(s.onBackground, 0xFF1C1B1F));
    EXPECT_TRUE(close(s.surfaceVariant, 0xFFE7E0EC));
    EXPECT_TRUE(close(s.onSurfaceVariant, 0xFF49454F));
    EXPECT_TRUE(close(s.outline, 0xFF79747E));
    EXPECT_TRUE(close(s.inverseSurface, 0xFF313033));
    EXPECT_TRUE(close(s.inversePrimary, 0xFFD0BCFF));
}
