/*
 * Checks SystemFonts::find over a list of folders whose subfolders are searched. It shows that
 * song takes uming and hei takes wqy-microhei when those are all there is, and that a later SimSun
 * wins song over the earlier folder. A missing folder leaves both paths empty.
 */
#include "platform/system_fonts.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace kelvora;

TEST(SystemFonts, PrefersSimplifiedFacesAndReportsMissingOnes)
{
    test::TempFolder dir;
    dir.write("a/arphic/uming.ttc", "x");
    dir.write("b/wqy/wqy-microhei.ttc", "x");
    dir.write("b/noto/NotoSansCJK-Regular.ttc", "x");
    SystemFonts found = SystemFonts::find({dir.file("a"), dir.file("b")});
    EXPECT_EQ(found.song, dir.file("a/arphic/uming.ttc"));
    EXPECT_EQ(found.hei, dir.file("b/wqy/wqy-microhei.ttc"));

    dir.write("b/win/SimSun.ttc", "x");
    // The first call's folders are searched again with SimSun added, so the preference goes by
    // face rather than by folder order.
    EXPECT_EQ(SystemFonts::find({dir.file("a"), dir.file("b")}).song, dir.file("b/win/SimSun.ttc"));

    const SystemFonts none = SystemFonts::find({dir.file("missing")});
    EXPECT_TRUE(none.song.isEmpty());
    EXPECT_TRUE(none.hei.isEmpty());
}
