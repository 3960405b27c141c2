/*
 * Shared GoogleTest fixture for the cost centre widget tests: it styles the application, shows a
 * 1280×860 host window that dialogs open on, and deletes leftover top-level dialogs on teardown.
 * Its helpers find children by object name, read label text, test visibility and click; a missing
 * name records a failure instead of crashing.
 */
#pragma once

#include "ui/look.h"
#include "costs/cost_pane.h"
#include "costs/cost_preferences.h"
#include "costs/cost_record_list.h"
#include "costs/daily_cost_chart.h"
#include "costs/ledger_fixture.h"
#include "support/spin.h"
#include "support/screen_helpers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kelvora::test {

class CostScreenTest : public ::testing::Test {
protected:
    CostScreenTest()
    {
        look::applyToApplication();
        host.resize(1280, 860);
        host.show();
    }

    ~CostScreenTest() override
    {
        // A dialog owns the dialogs opened from it: deleting it deletes them,
        // so each is held by a guard that notices.
        QList<QPointer<QWidget>> dialogs;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != &host && qobject_cast<QDialog*>(top)) dialogs.append(top);
        }
        // Deleting a null pointer does nothing, so a dialog already removed along with its parent
        // is skipped.
        for (const QPointer<QWidget>& dialog : dialogs) delete dialog.data();
    }

    static void settle() { settleEvents(); }

    template <typename W = QWidget>
    static W* in(QWidget* root, const QString& name)
    {
        // A missing widget records a failure and returns nullptr, which is why text and shown
        // check before use.
        W* widget = root->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    static QString text(QWidget* root, const QString& name)
    {
        auto* label = in<QLabel>(root, name);
        return label ? label->text() : QString();
    }

    static bool shown(QWidget* root, const QString& name)
    {
        QWidget* widget = in(root, name);
        // isVisibleTo judges visibility relative to root, so the answer does not depend on whether
        // root itself is on screen.
        return widget && widget->isVisibleTo(root);
    }

    static void click(QWidget* widget)
    {
        // An ASSERT in a void helper only returns from the helper, and the calling test carries
        // on.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        // Settles so the click's effects are in place before the caller checks them.
        settle();
    }

    // Saves a picture of the window when KELVORA_SCREENSHOTS names a folder.
    static void shoot(QWidget* widget, const QString& name) { saveScreenshot(widget, name); }

    QWidget host;
};

} // namespace kelvora::test
