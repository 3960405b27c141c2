/*
 * Checks the main window's frame and look, and the start-up fallback. The shelf width follows the
 * window width, with a breakpoint at 900 pixels. The window has a fixed title, palette, font and
 * colour scheme, and opens on the settings pane on first start. The fallback has one selectable
 * three-line label, fixed margins and no buttons.
 */
#include "home/library_home.h"
#include "ui/look.h"
#include "app/reading_app.h"
#include "app/startup_fallback.h"
#include "storage/app_store.h"
#include "support/temp_folder.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

using namespace kelvora;

TEST(LibraryHomeFrame, ShelfWidthFollowsTheWindowWidth)
{
    test::TempFolder dir;
    AppStore store(dir.path());
    ReadingApp app(store);
    // Widths below 900 get a 210-pixel shelf; 900 and above get 258.
    for (const auto& [width, shelf] : {std::pair{899, 210}, {900, 258}, {1179, 258}, {640, 210}}) {
        app.resize(width, 700);
        app.show();
        // Lets the resize and show take effect before the width is measured.
        QCoreApplication::processEvents();
        EXPECT_EQ(app.home()->shelf()->width(), shelf) << width;
    }
    EXPECT_NE(app.findChild<QWidget*>("shelf"), nullptr);
    EXPECT_NE(app.findChild<QWidget*>("top-bar"), nullptr);
    EXPECT_NE(app.findChild<QWidget*>("main-area"), nullptr);
    EXPECT_EQ(app.home()->topBar()->height(), 52);
}

TEST(ReadingAppLook, TitleColoursAndFont)
{
    test::TempFolder dir;
    AppStore store(dir.path());
    ReadingApp app(store);
    EXPECT_EQ(app.windowTitle(), "Kelvora · 私人阅读空间");
    EXPECT_EQ(app.palette().color(QPalette::Window), QColor(0xF7, 0xF6, 0xF1));
    EXPECT_EQ(app.palette().color(QPalette::WindowText), QColor(0x24, 0x3D, 0x34));
    EXPECT_EQ(app.font().families().value(0), "Microsoft YaHei");
    EXPECT_EQ(app.font().pixelSize(), 14);
    EXPECT_EQ(look::scheme().surface, 0xFFF7F6F1u);
    // The scheme's primary derives from the same seed colour as the window text.
    EXPECT_EQ(look::scheme().primary, ColorScheme::lightFromSeed(0xFF243D34).primary);
    // A first start with nothing configured opens the settings pane.
    EXPECT_EQ(app.findChild<QLabel*>("top-bar-title")->text(), "阅读设置");
}

TEST(StartupFallback, ShowsExactlyTheThreeSelectableLines)
{
    StartupFallback fallback;
    const auto labels = fallback.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Kelvora暂时无法读取本机配置或账号。\n请保留数据，检查 Windows 用户权限后重新启动。\n"
                                 "不要删除账号或书库来尝试重置。");
    // The text can be selected with the mouse, so it can be copied.
    EXPECT_TRUE(labels[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(fallback.layout()->contentsMargins(), QMargins(32, 32, 32, 32));
    EXPECT_TRUE(fallback.findChildren<QAbstractButton*>().isEmpty());
}
