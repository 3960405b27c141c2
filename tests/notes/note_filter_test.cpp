// Finding notes by their words, as the list of all notes does per keystroke.
#include "notes/note_filter.h"

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

// Builds a note with only the id and the three text fields the filter searches; text and
// interpretation default to empty, so a case can fill just one field.
Note noteSaying(const QString& id, const QString& passage, const QString& text = {}, const QString& interpretation = {})
{
    Note note;
    note.id = id;
    note.passage = passage;
    note.text = text;
    note.interpretation = interpretation;
    return note;
}

// Collects ids in the order matching returns them, so each expected list also pins that order,
// here the order the notes were given in.
QStringList idsFound(const NoteFilter& filter, const QString& query)
{
    QStringList ids;
    for (const Note& note : filter.matching(query)) ids.append(note.id);
    return ids;
}

} // namespace

TEST(NoteFilter, FindsNotesByPassageWordsAndInterpretation)
{
    const NoteFilter filter({
        noteSaying(QStringLiteral("passage"), QStringLiteral("学而时\n习之，不亦说乎？")),
        noteSaying(QStringLiteral("words"), QStringLiteral("三人行"), QStringLiteral("Ｌａｔｅｘ 排版")),
        noteSaying(QStringLiteral("meaning"), QStringLiteral("温故而知新"), QString(), QStringLiteral("复习旧知识")),
    });
    // Each case pairs a query with the ids expected: an empty or blank query matches every note,
    // and a query spanning two fields of one note matches none.
    const struct {
        const char* query;
        QStringList found;
    } cases[] = {
        {"", {"passage", "words", "meaning"}},
        {"  ", {"passage", "words", "meaning"}},
        {"学而时习", {"passage"}},              // across the passage's line break
        {"latex", {"words"}},                   // full-width and case folded
        {"旧知识", {"meaning"}},
        {"知新复习", {}},                        // never across two fields
        {"论语", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idsFound(filter, QString::fromUtf8(c.query)), c.found) << c.query;
    }
}
