// The home screen with a large shelf, offscreen: a selection click and a
// search keystroke to the next painted frame with 1,000 books, and opening
// the screen with 1,000 books against opening it with 10.
#include "home/book_shelf_view.h"
#include "home/home_state.h"
#include "home/library_home.h"
#include "app/reading_app.h"
#include "bench_support.h"
#include "core/files.h"
#include "storage/app_store.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstdio>

using namespace kelvora;

namespace {

// Appends count books with ids file_0 up to file_{count-1}; the click loop in main finds its tiles
// by these ids. Each book gets a long Chinese title and a fourth field that grows by 97 from one
// book to the next.
void fillShelf(AppStore& store, int count)
{
    for (int i = 0; i < count; ++i) {
        store.books.append(Book{QStringLiteral("file_%1").arg(i), QStringLiteral("第%1本书：一个不算太短的书名，有时还带副题").arg(i),
                                QStringLiteral("/books/%1.pdf").arg(i), 0xFF426557 + i * 97, {}, {}});
    }
}

// Lets the queued redraw run, then paints the window as the next frame would.
void nextFrame(QWidget& window)
{
    // The second pass handles events that the first pass posted, such as a redraw scheduled while
    // a click or keystroke was being handled.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // repaint() paints at once rather than scheduling, so the caller's timer includes the paint
    // itself.
    window.repaint();
}

// Times a fresh ReadingApp from construction to its first painted frame at 1280x800. The app is
// destroyed after the elapsed time has been read, so teardown is not counted.
double openScreen(AppStore& store)
{
    QElapsedTimer timer;
    timer.start();
    ReadingApp app(store);
    app.resize(1280, 800);
    app.show();
    nextFrame(app);
    // Nanoseconds to fractional milliseconds: 2,500,000 ns gives 2.5 ms.
    return timer.nsecsElapsed() / 1e6;
}

struct Figures {
    double median;
    double worst;
};

Figures summarise(const std::vector<double>& values)
{
    // values must be non-empty for max_element to be dereferenced; each vector passed in main
    // holds 10 samples.
    return {bench::median(values), *std::max_element(values.begin(), values.end())};
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, because the platform plugin is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    test::TempFolder dir;
    files::ensureDirectory(dir.file("large"));
    files::ensureDirectory(dir.file("small"));
    AppStore large(dir.file("large"));
    AppStore small(dir.file("small"));
    fillShelf(large, 1000);
    fillShelf(small, 10);

    // Opening: alternate the two shelves so both meet the same caches.
    openScreen(large);
    openScreen(small);
    // The two opens above are discarded warm-ups; only the ten alternating rounds below are kept.
    std::vector<double> openLarge, openSmall;
    for (int round = 0; round < 10; ++round) {
        openLarge.push_back(openScreen(large));
        openSmall.push_back(openScreen(small));
    }

    // This window stays open over the 1,000-book store for both the click and the keystroke
    // measurements.
    ReadingApp app(large);
    app.resize(1280, 800);
    app.show();
    nextFrame(app);
    auto* view = app.findChild<BookShelfView*>(QStringLiteral("book-list"));
    auto* search = app.findChild<QLineEdit*>(QStringLiteral("shelf-search"));

    std::vector<double> clicks;
    for (int i = 0; i < 10; ++i) {
        // i % 5 cycles over file_0 to file_4, so each of those tiles is clicked twice, at the
        // centre of its tile.
        const QPoint where = view->partRect(QStringLiteral("file_%1").arg(i % 5), BookRowDelegate::Part::Tile).center();
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, where);
        nextFrame(app);
        clicks.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Keystrokes that narrow the shelf and widen it again: "1", "12", "1", "", …
    std::vector<double> keys;
    search->setFocus();
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        // For i = 0..9, i % 4 runs 0,1,2,3,0,1,2,3,0,1. The values 0 and 1 type '1' and '2', and
        // the others press Backspace, so the field goes "1", "12", "1", "" and ends at "12".
        if (i % 4 < 2) {
            QTest::sendKeyEvent(QTest::Click, search, Qt::Key_unknown, QString(QChar(u'1' + i % 4)), Qt::NoModifier);
        } else {
            QTest::keyClick(search, Qt::Key_Backspace);
        }
        nextFrame(app);
        keys.push_back(timer.nsecsElapsed() / 1e6);
    }

    const Figures large1000 = summarise(openLarge);
    const Figures small10 = summarise(openSmall);
    const Figures click = summarise(clicks);
    const Figures key = summarise(keys);
    std::printf("shelf_bench (offscreen, 1280x800)\n");
    std::printf("  selection click, 1,000 books:   median %.2f ms, worst of 10 %.2f ms (goal <= 16 ms)\n", click.median,
                click.worst);
    std::printf("  search keystroke, 1,000 books:  median %.2f ms, worst of 10 %.2f ms (goal <= 16 ms)\n", key.median,
                key.worst);
    std::printf("  opening the home screen:        1,000 books median %.1f ms, 10 books median %.1f ms, ratio %.2fx (goal <= 1.3x)\n",
                large1000.median, small10.median, large1000.median / small10.median);
    return 0;
}
