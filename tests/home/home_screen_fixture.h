#pragma once
// A signed-in home screen over a three-book library and the fake cloud,
// driven as a user would.
#include "home/book_list_model.h"
#include "home/book_shelf_view.h"
#include "home/home_state.h"
#include "home/library_home.h"
#include "home/sample_passages.h"
#include "app/reading_app.h"
#include "ui/soft_button.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_cloud.h"
#include "support/temp_folder.h"
#include "support/screen_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kelvora::test {

class HomeScreenTest : public ::testing::Test {
protected:
    static constexpr int waitBoundMs = 30000;

    HomeScreenTest() : endpoints(endpointsFor(cloud.server))
    {
        store = await(AppStore::load(dir.path()));
        store->books = {Book{"file_a", "伤寒论", "/books/a.pdf", Book::importedColor, {}, {}},
                        Book{"file_b", "脾胃论", "/books/b.pdf", 0xFF8A8F00, {}, {}},
                        Book{"file_c", "😀 小儿药证直诀", "/books/c.pdf", 0xFF4CAF50, {}, {}}};
        await(store->saveConfig(ConnectionSettings{{ConnectionSettings::apiKey, "sk"},
                                                   {ConnectionSettings::baseUrl, cloud.modelUrl()},
                                                   {ConnectionSettings::knowledgeBaseId, "kb"},
                                                   {ConnectionSettings::retrievalAgentId, "ag"}}));
        cloud.setNodes("file_a", Json::array({FakeCloud::node("file_a", passageA)}));
        cloud.setNodes("file_b", Json::array({FakeCloud::node("file_b", passageB)}));
        cloud.answer = [](const Json&) {
            return Json{{"blocks", Json::array({Json{{"text", "太阳病以脉浮、恶寒为提纲，病位在表。"}, {"source", "S1"}},
                                                Json{{"text", "脾胃相合而主消化。"}, {"source", "S2"}}})}};
        };
        cloud.audit = [](const Json&) { return Json{{"supported", Json::array({true, false})}}; };
        app = std::make_unique<ReadingApp>(*store);
        app->resize(1280, 800);
        app->show();
        settle();
    }

    ~HomeScreenTest() override { app.reset(); }

    LibraryHome& home() { return *app->home(); }
    HomeState& state() { return home().state(); }

    // Lets queued redraws and finished network work run; never waits longer than needed.
    void settle() { settleEvents(); }

    template <typename W = QWidget>
    W* find(const QString& name)
    {
        W* widget = app->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    // Key events carrying each character, as an input method delivers Chinese text.
    static void typeInto(QWidget* widget, const QString& text)
    {
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    void type(const QString& text)
    {
        auto* field = find<QPlainTextEdit>("question");
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        typeInto(field, text);
        settle();
    }

    void click(const QString& name)
    {
        QWidget* widget = find(name);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }

    // Turns the event loop until `done` holds, however slow the machine: the
    // bound is generous and costs time only when the test fails.
    void waitUntil(const std::function<bool()>& done)
    {
        QSignalSpy spy(&cloud.server, &FakeHttpsServer::requestReceived);
        const QDeadlineTimer deadline(waitBoundMs);
        while (!done() && !deadline.hasExpired()) {
            spy.wait(25);
            settle();
        }
        // The screen draws a change on the next turn of the event loop.
        settle();
        ASSERT_TRUE(done());
    }

    BookShelfView* shelfView() { return find<BookShelfView>("book-list"); }
    BookListModel& shelfModel() { return *static_cast<BookListModel*>(shelfView()->model()); }

    // Clicks a part of a book's row on the shelf: the row itself (toggles), its link or its menu dots.
    void clickBook(const QString& id, BookRowDelegate::Part part = BookRowDelegate::Part::Tile)
    {
        BookShelfView* view = shelfView();
        const QRect where = view->partRect(id, part);
        ASSERT_TRUE(where.isValid()) << id.toStdString();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, where.center());
        settle();
    }

    void shoot(const QString& name) { saveScreenshot(app.get(), name); }

    FakeCloud cloud;
    ScopedEndpoints endpoints;
    TempFolder dir;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<ReadingApp> app;
};

} // namespace kelvora::test
