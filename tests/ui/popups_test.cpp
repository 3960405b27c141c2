// Popups and dialogs as the platform can show them: a menu's rounded corners
// only where see-through windows are composited, and the window behind a
// modal dialog dimmed.
#include "platform/compositing.h"
#include "support/screen_helpers.h"
#include "support/spin.h"
#include "ui/look.h"
#include "ui/material_menu.h"
#include "ui/modal_scrim.h"

#include <QDialog>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

TEST(Popups, AMenuIsRoundedOnlyWhereTheWindowIsComposited)
{
    MaterialMenu menu;
    menu.addAction(QStringLiteral("重命名"));
    MaterialMenu::markDanger(menu.addAction(QStringLiteral("删除")));
    EXPECT_EQ(menu.isRounded(), windowsComposited());
    EXPECT_EQ(menu.testAttribute(Qt::WA_TranslucentBackground), menu.isRounded());
    // The offscreen platform composites whatever it draws.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        EXPECT_TRUE(menu.isRounded());
    }
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(spinUntil([&] { return menu.isVisible(); }));
    saveScreenshot(&menu, QStringLiteral("menu"));
    menu.close();
}

TEST(Popups, AModalDialogDimsTheWindowBehindItUntilItCloses)
{
    QWidget window;
    look::applyTo(&window);
    window.resize(640, 480);
    window.show();
    auto* dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->resize(300, 200);
    dialog->open();   // window-modal
    auto* scrim = window.findChild<QWidget*>(QStringLiteral("modal-scrim"));
    ASSERT_NE(scrim, nullptr);
    EXPECT_TRUE(scrim->isVisible());
    EXPECT_EQ(scrim->geometry(), window.rect());
    const QImage dimmed = window.grab().toImage();
    const QColor behind = dimmed.pixelColor(320, 240);
    EXPECT_LT(behind.lightness(), window.palette().window().color().lightness());
    window.resize(800, 600);
    EXPECT_EQ(scrim->geometry(), window.rect());

    dialog->close();
    ASSERT_TRUE(spinUntil([&] { return window.findChild<QWidget*>(QStringLiteral("modal-scrim")) == nullptr; }));

    // A dialog that is not modal leaves the window as it is.
    QDialog modeless(&window);
    modeless.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("modal-scrim")), nullptr);
}
