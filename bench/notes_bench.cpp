// The reader's notes at scale: 2,000 notes over 20 books written through
// the store, then the list of all notes ("全部笔记") loaded from disk and
// filtered by text at every keystroke of a query. Prints figures only.
//
//   notes_bench
#include "notes/note_filter.h"
#include "notes/note_store.h"
#include "notes/notebook.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

using namespace kelvora;

namespace {

constexpr int benchBooks = 20;
constexpr int notesPerBook = 100;

// Each book number is written in hexadecimal and zero-padded to 64 characters, so every book gets
// a distinct key of the same length; book 10, for example, ends in "a".
QString benchFingerprint(int book) { return QStringLiteral("%1").arg(book, 64, 16, QLatin1Char('0')); }

// Builds note i of a book by cycling kind through three values and colour through four, so the
// notes mix every kind and colour; only Excerpt notes also carry a quote check and an
// interpretation.
Note benchNote(int book, int i)
{
    Note note;
    note.kind = static_cast<NoteKind>(i % 3);
    note.colour = static_cast<NoteColour>(i % 4);
    note.page = 1 + i * 3;
    // The book and note numbers go into the passage, so no two of the 2,000 passages are the same.
    note.passage = QStringLiteral("第%1本书第%2条：学而时习之，不亦说乎？有朋自远方来，不亦乐乎？人不知而不愠，不亦君子乎？")
                       .arg(book)
                       .arg(i);
    note.start = i * 17;
    // The span starts 17 characters apart per note and runs the passage's length; note 2 starts at
    // 34.
    note.end = note.start + note.passage.size();
    note.text = QStringLiteral("读到这里想起温故而知新，第%1条批注。").arg(i);
    if (note.kind == NoteKind::Excerpt) {
        note.quoteCheck = QStringLiteral("verified");
        note.interpretation = QStringLiteral("学习之后时常温习，是一件快乐的事；朋友远道而来，也是快乐的事。");
    }
    return note;
}

double msSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::TempFolder dir;

    QElapsedTimer timer;
    timer.start();
    {
        // What the reader does: one notebook per book, every note saved as it is added.
        auto store = std::make_shared<NoteStore>(dir.path());
        for (int book = 0; book < benchBooks; ++book) {
            std::unique_ptr<Notebook> notebook = test::await(Notebook::open(store, benchFingerprint(book)));
            for (int i = 0; i < notesPerBook; ++i) test::await(notebook->add(benchNote(book, i)));
        }
        // The wait for the store's idle task comes before the clock is read, so saves still
        // underway after the last add count toward the writing time.
        test::await(store->idle());
    }
    const double writing = msSince(timer);
    std::printf("adding %d notes over %d books, each saved at once: %.0f ms (%.2f ms a note)\n", benchBooks * notesPerBook,
                benchBooks, writing, writing / (benchBooks * notesPerBook));

    // This is a fresh store over the same folder, and the first store has already gone out of
    // scope, so the list is read from what was written.
    auto store = std::make_shared<NoteStore>(dir.path());
    timer.restart();
    const AllNotes all = test::await(store->readAll());
    const double loading = msSince(timer);
    timer.restart();
    const NoteFilter filter(all.notes);
    const double preparing = msSince(timer);
    std::printf("全部笔记: %lld notes loaded in %.1f ms, prepared for filtering in %.1f ms\n",
                static_cast<long long>(all.notes.size()), loading, preparing);

    // The query is a piece of the note text of note 99.
    const QString query = QStringLiteral("温故而知新，第99条");
    double slowest = 0;
    // Each prefix of the query stands for one keystroke; typed = 3 filters on "温故而". The slowest
    // one is kept.
    for (qsizetype typed = 1; typed <= query.size(); ++typed) {
        timer.restart();
        const QList<Note> found = filter.matching(query.left(typed));
        const double ms = msSince(timer);
        slowest = std::max(slowest, ms);
        std::printf("  keystroke %lld \"%s\": %lld notes in %.2f ms\n", static_cast<long long>(typed),
                    query.left(typed).toUtf8().constData(), static_cast<long long>(found.size()), ms);
    }
    std::printf("filtering per keystroke: slowest %.2f ms\n", slowest);
    return 0;
}
