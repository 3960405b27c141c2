// Anchoring notes again after a book's text was rebuilt: kept where they
// stand, moved on their page or to a page nearby, or marked lost.
#include "notes/reanchoring.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

using namespace kelvora;

namespace {

const QStringList oldBook{
    QStringLiteral("序言\n本书讲述学习的方法。"),
    QStringLiteral("第一章\n学而时习之，不亦说乎？有朋自远方来，不亦乐乎？\n学而时习之，是为学。"),
    QStringLiteral("第二章\n温故而知新，可以为师矣。"),
    QStringLiteral("第三章\n三人行，必有我师焉。"),
    QStringLiteral("第四章\nThe Analects, Book I."),
};

// Where the `nth` occurrence of `needle` stands on a page (-1: the last).
std::pair<qsizetype, qsizetype> rangeOf(const QString& page, const QString& needle, int nth)
{
    qsizetype at = nth < 0 ? page.lastIndexOf(needle) : page.indexOf(needle);
    for (int i = 0; i < nth; ++i) at = page.indexOf(needle, at + 1);
    return {at, at + needle.size()};
}

Note noteAt(int page, const QString& passage, int nth)
{
    Note note;
    note.id = QStringLiteral("n");
    note.page = page;
    note.passage = passage;
    std::tie(note.start, note.end) = rangeOf(oldBook[page - 1], passage, nth);
    note.outline = {QRectF(72, 100, 200, 14)};
    return note;
}

QStringList edited(int page, const QString& text)
{
    QStringList pages = oldBook;
    pages[page - 1] = text;
    return pages;
}

struct AnchorCase {
    const char* what;
    Note note;
    QStringList pages;
    AnchorOutcome outcome;
    int page;                 // where it is expected
    QString expectedText;     // the page's text at the expected range
    int nth;                  // which occurrence of it (-1: the last)
};

} // namespace

TEST(Reanchoring, NotesFindTheirPassagesAgain)
{
    const QString first = QStringLiteral("学而时习之");
    const QString chapterOne = oldBook[1];
    const QString noPassage = QStringLiteral("第一章\n有朋自远方来，不亦乐乎？");
    const QList<AnchorCase> cases{
        {"the same text keeps the same offsets", noteAt(2, first, 0), oldBook, AnchorOutcome::Kept, 2, first, 0},
        {"text added before it moves it on its page", noteAt(2, first, 0),
         edited(2, QStringLiteral("第一章（修订本）\n") + chapterOne.mid(4)), AnchorOutcome::MovedOnPage, 2, first, 0},
        {"a new line break inside it moves its end", noteAt(2, first, 0),
         edited(2, QStringLiteral("第一章\n学而时\n习之，不亦说乎？")), AnchorOutcome::MovedOnPage, 2, QStringLiteral("学而时\n习之"), 0},
        {"of two occurrences the one nearer its old place", noteAt(2, first, 1),
         edited(2, QStringLiteral("第一章　总论\n") + chapterOne.mid(4)), AnchorOutcome::MovedOnPage, 2, first, 1},
        {"full-width letters and case are folded", noteAt(5, QStringLiteral("The Analects"), 0),
         edited(5, QStringLiteral("第四章\nＴＨＥ ＡＮＡＬＥＣＴＳ, Book I.")), AnchorOutcome::Kept, 5,
         QStringLiteral("ＴＨＥ ＡＮＡＬＥＣＴＳ"), 0},
        {"pushed onto the next page: its first occurrence there", noteAt(2, first, 0),
         QStringList{oldBook[0], noPassage, QStringLiteral("学而时习之，是为学。学而时习之。"), oldBook[3], oldBook[4]},
         AnchorOutcome::MovedPage, 3, first, 0},
        {"pulled onto the page before: its last occurrence there", noteAt(2, first, 0),
         QStringList{QStringLiteral("学而时习之。序言。学而时习之，是为学。"), noPassage, oldBook[2], oldBook[3], oldBook[4]},
         AnchorOutcome::MovedPage, 1, first, -1},
        {"two pages away is still near", noteAt(2, first, 0),
         QStringList{oldBook[0], noPassage, oldBook[2], QStringLiteral("学而时习之"), oldBook[4]}, AnchorOutcome::MovedPage, 4,
         first, 0},
        {"the book lost its page: found on the page before", noteAt(5, QStringLiteral("The Analects"), 0),
         QStringList{oldBook[0], oldBook[1], oldBook[2], QStringLiteral("第三章\n三人行。The Analects, Book I.")},
         AnchorOutcome::MovedPage, 4, QStringLiteral("The Analects"), 0},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Reanchored result = reanchorNote(c.note, c.pages);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.note.page, c.page);
        const auto [start, end] = rangeOf(c.pages[c.page - 1], c.expectedText, c.nth);
        EXPECT_EQ(result.note.start, start);
        EXPECT_EQ(result.note.end, end);
        EXPECT_FALSE(result.note.anchorLost);
        EXPECT_EQ(result.note.passage, c.note.passage);   // what the reader marked stays as it was
        // A note that moved is drawn again from its offsets.
        EXPECT_EQ(result.note.outline.isEmpty(), c.outcome != AnchorOutcome::Kept);
    }
}

TEST(Reanchoring, ANoteFoundNowhereNearIsMarkedLostWhereItWas)
{
    const QString first = QStringLiteral("学而时习之");
    // Three pages away is too far; elsewhere on the page nothing like it.
    const QStringList pages{oldBook[0], QStringLiteral("第一章\n有朋自远方来。"), oldBook[2], oldBook[3],
                            QStringLiteral("学而时习之")};
    const Note note = noteAt(2, first, 0);
    const Reanchored result = reanchorNote(note, pages);
    EXPECT_EQ(result.outcome, AnchorOutcome::Lost);
    EXPECT_TRUE(result.note.anchorLost);
    EXPECT_EQ(result.note.page, 2);
    EXPECT_EQ(result.note.start, note.start);
    EXPECT_EQ(result.note.end, note.end);
    EXPECT_EQ(result.note.outline, note.outline);

    // Once the text is back, the note is found again and no longer lost.
    const Reanchored again = reanchorNote(result.note, oldBook);
    EXPECT_EQ(again.outcome, AnchorOutcome::Kept);
    EXPECT_FALSE(again.note.anchorLost);
}

TEST(Reanchoring, ManyNotesAtOnceAndANoteWithoutText)
{
    Note blank;
    blank.id = QStringLiteral("blank");
    blank.page = 9;   // a mark on a page without text (a scan): nothing to look for
    const QList<Note> notes{noteAt(2, QStringLiteral("学而时习之"), 0), noteAt(3, QStringLiteral("温故而知新"), 0), blank};
    const QList<Reanchored> results = reanchorNotes(notes, edited(3, QStringLiteral("第二章 总论\n温故而知新")));
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0].outcome, AnchorOutcome::Kept);
    EXPECT_EQ(results[1].outcome, AnchorOutcome::MovedOnPage);
    EXPECT_EQ(results[1].note.start, 7);
    EXPECT_EQ(results[2].outcome, AnchorOutcome::Kept);
    EXPECT_EQ(results[2].note, blank);
}
