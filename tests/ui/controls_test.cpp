/*
 * Checks SoftButton and WorkspaceModeSwitch by rendering them over a page styled with
 * look::applyTo, reading pixels, and clicking them with QTest. The SoftButton tests cover the
 * enabled state following whether an action is set, filled versus plain drawing, the dimmed fill
 * colour, and an action replacing itself during its own call. The switch test covers the labels,
 * the "current" property, and the presses it reports without changing its mode.
 */
#include "ui/look.h"
#include "ui/soft_button.h"
#include "ui/workspace_mode_switch.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

// The colour at the middle of the button's left padding, as drawn over its
// page: its fill, or the page showing through.
QColor paddingColour(QWidget& widget)
{
    // Grabs the parent so the pixel shows the button as drawn over its page; where there is no
    // fill, the page colour shows through.
    QWidget* page = widget.parentWidget();
    page->ensurePolished();
    const QImage image = page->grab().toImage();
    // Four pixels in from the button's left edge, at half its height.
    return image.pixelColor(widget.x() + 4, widget.y() + widget.height() / 2);
}

QWidget* page()
{
    // The caller owns the result; the tests hold it in a unique_ptr, and the button becomes its
    // child.
    auto* background = new QWidget;
    look::applyTo(background);
    background->resize(300, 80);
    return background;
}

} // namespace

TEST(SoftButton, PrimaryIsFilledDarkGreenAndDimmedWithoutAnAction)
{
    std::unique_ptr<QWidget> background(page());
    SoftButton button(QStringLiteral("发送问题"), look::glyph::arrowUpward, true, background.get());
    button.resize(button.sizeHint());
    EXPECT_FALSE(button.isEnabled());
    const QColor dimmed = paddingColour(button);

    int pressed = 0;
    button.setAction([&] { ++pressed; });
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(paddingColour(button), QColor::fromRgba(look::seedColor));

    // 40 % of the green over the page colour.
    const QColor page = QColor::fromRgba(look::pageColor), green = QColor::fromRgba(look::seedColor);
    // Allows a tolerance of 3 for rounding in the blend.
    EXPECT_NEAR(dimmed.red(), 0.4 * green.red() + 0.6 * page.red(), 3);
    EXPECT_NEAR(dimmed.green(), 0.4 * green.green() + 0.6 * page.green(), 3);

    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    // An empty action disables the button again, so the next click is ignored and the count stays
    // at 1.
    button.setAction({});
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

TEST(SoftButton, PlainButtonsHaveNoFillAndGreenContent)
{
    std::unique_ptr<QWidget> background(page());
    SoftButton button(QStringLiteral("费用中心"), look::glyph::wallet, false, background.get());
    button.setAction([] {});
    button.resize(button.sizeHint());
    EXPECT_EQ(paddingColour(button), QColor::fromRgba(look::pageColor));
    // Somewhere in the label the dark green is drawn.
    const QImage image = button.grab().toImage();
    bool green = false;
    for (int x = 0; x < image.width() && !green; ++x) {
        for (int y = 0; y < image.height() && !green; ++y) green = image.pixelColor(x, y) == QColor::fromRgba(look::seedColor);
    }
    EXPECT_TRUE(green);
    // The bound works out to 52 pixels.
    EXPECT_GE(button.sizeHint().width(), 14 * 2 + 17 + 7);
}

TEST(WorkspaceModeSwitch, ShowsTheCurrentModeAndReportsEveryPress)
{
    WorkspaceModeSwitch modes;
    QList<int> pressed;
    modes.setAction([&](int mode) { pressed << mode; });
    const char* labels[] = {"阅读", "搜索问答", "分屏"};
    for (int mode = 0; mode < 3; ++mode) {
        auto* button = modes.findChild<QPushButton*>(QStringLiteral("workspace-mode-%1").arg(mode));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(labels[mode]));
        // Mode 1 is current before any setMode.
        EXPECT_EQ(button->property("current").toBool(), mode == 1);
    }
    modes.setMode(2);
    EXPECT_TRUE(modes.findChild<QPushButton*>("workspace-mode-2")->property("current").toBool());
    EXPECT_FALSE(modes.findChild<QPushButton*>("workspace-mode-1")->property("current").toBool());
    // The switch only reports; the home state decides the mode.
    QTest::mouseClick(modes.findChild<QPushButton*>("workspace-mode-0"), Qt::LeftButton);
    QTest::mouseClick(modes.findChild<QPushButton*>("workspace-mode-2"), Qt::LeftButton);
    // Both presses are reported, yet the mode stays at the 2 set earlier, because clicks do not
    // change it.
    EXPECT_EQ(pressed, (QList<int>{0, 2}));
    EXPECT_EQ(modes.mode(), 2);
}

TEST(SoftButton, AnActionMayReplaceItselfWhileItRuns)
{
    SoftButton button(QStringLiteral("发送"), std::nullopt, true);
    QStringList calls;
    // The running action's captures must stay alive until it returns.
    const QString first = QStringLiteral("first, with captures long enough to live on the heap");
    button.setAction([&button, &calls, first] {
        button.setAction([&calls] { calls << QStringLiteral("second"); });
        calls << first;
    });
    // The first click runs the first action, which installs the second one; the second click runs
    // the new action.
    button.click();
    button.click();
    EXPECT_EQ(calls, (QStringList{first, QStringLiteral("second")}));
}
