// A note's stored form: every field back as it was, keys in a fixed order,
// the outcome words of the quote checks, and files that are refused.
#include "core/errors.h"
#include "notes/note_files.h"
#include "storage/quote_check.h"

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

// A 64-character fingerprint, the length of a hex SHA-256 digest, naming the book every record in
// this file belongs to.
const QString recordBook = QString(64, QLatin1Char('c'));

// Every field is set away from its default, including fractional outline coordinates and
// millisecond timestamps, so a round trip that dropped or rounded any field would fail the
// equality.
Note fullExcerpt()
{
    Note note;
    note.id = QStringLiteral("5a3c1f0e-8d7b-4a51-9a43-2f1e6c0b9d77");
    note.fingerprint = recordBook;
    note.kind = NoteKind::Excerpt;
    note.colour = NoteColour::Pink;
    note.page = 12;
    note.passage = QStringLiteral("学而时习之，\n不亦说乎？");
    note.start = 40;
    note.end = 51;
    note.outline = {QRectF(72.5, 100.25, 300, 14), QRectF(72, 116, 120.75, 14)};
    note.text = QStringLiteral("温故而知新");
    note.quoteCheck = QStringLiteral("partial");
    note.interpretation = QStringLiteral("学习之后时常温习，是一件快乐的事。");
    note.createdMs = 1765000000123;
    note.updatedMs = 1765000009999;
    note.anchorLost = true;
    return note;
}

// Wraps note objects in the notebook's top-level object; book and format let a case break the
// header while the note stays valid, and noteJson goes in as raw text, so "a,b" yields two notes.
QByteArray withNote(const QByteArray& noteJson, const QString& book = recordBook, int format = 1)
{
    return QStringLiteral("{\"format\":%1,\"fingerprint\":\"%2\",\"notes\":[%3]}")
        .arg(format)
        .arg(book, QString::fromUtf8(noteJson))
        .toUtf8();
}

// The note is written by toJson itself, so the refusal cases edit real keys; the replacements
// below expect its output to hold page 1, end 6, yellow, highlight, an empty quoteCheck and
// anchorLost false.
QByteArray plainNoteJson()
{
    Note note;
    note.id = QStringLiteral("n1");
    note.passage = QStringLiteral("有朋自远方来");
    note.end = 6;
    return dumpJson(note.toJson());
}

} // namespace

TEST(NoteRecord, EveryFieldComesBackFromTheFile)
{
    Note plain;
    plain.id = QStringLiteral("plain");
    plain.fingerprint = recordBook;
    plain.page = 3;
    // fullExcerpt goes in first and plain second, yet decode returns plain first, which shows
    // notes are ordered by page rather than kept in the order given.
    const QByteArray bytes = NoteFiles::encode(recordBook, {fullExcerpt(), plain});
    const QList<Note> back = NoteFiles::decode(bytes, recordBook);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0], plain);          // reading order: page 3 before page 12
    EXPECT_EQ(back[1], fullExcerpt());
    // The same notes always make the same bytes.
    EXPECT_EQ(NoteFiles::encode(recordBook, back), bytes);
}

TEST(NoteRecord, KeysStandInAFixedOrder)
{
    // Iterating the parsed document yields keys in file order, so these checks test the written
    // order of keys, not just their presence.
    const Json document = parseJson(NoteFiles::encode(recordBook, {fullExcerpt()}));
    QStringList top;
    for (auto it = document.begin(); it != document.end(); ++it) top.append(QString::fromStdString(it.key()));
    EXPECT_EQ(top, QStringList({"format", "fingerprint", "notes"}));
    QStringList keys;
    const Json& note = document["notes"][0];
    for (auto it = note.begin(); it != note.end(); ++it) keys.append(QString::fromStdString(it.key()));
    // The fingerprint appears only in the header, not in each note, and the millisecond times are
    // stored under created and updated.
    EXPECT_EQ(keys, QStringList({"id", "kind", "colour", "page", "start", "end", "passage", "outline", "text", "quoteCheck",
                                 "interpretation", "created", "updated", "anchorLost"}));
    EXPECT_EQ(note["kind"], "excerpt");
    EXPECT_EQ(note["colour"], "pink");
}

TEST(NoteRecord, KindsAndColoursHaveStableKeys)
{
    EXPECT_EQ(noteKindKey(NoteKind::Highlight), "highlight");
    EXPECT_EQ(noteKindKey(NoteKind::Annotation), "annotation");
    EXPECT_EQ(noteKindKey(NoteKind::Excerpt), "excerpt");
    // Each colour key must parse and map back to itself; an unknown key such as red yields an
    // empty optional rather than some default colour.
    const QStringList colours{"yellow", "green", "blue", "pink"};
    for (const QString& key : colours) {
        ASSERT_TRUE(noteColourFromKey(key).has_value()) << key.toStdString();
        EXPECT_EQ(noteColourKey(*noteColourFromKey(key)), key);
    }
    EXPECT_FALSE(noteColourFromKey(QStringLiteral("red")).has_value());
}

TEST(NoteRecord, QuoteCheckOutcomesAreTheHistorysWords)
{
    // The six settled states, in this order, must give exactly the words quoteCheckOutcomeKeys
    // returns, so a state added to one list and not the other fails here; an unsettled word such
    // as checking is refused in a file below.
    const QList<QuoteCheck::State> settled{QuoteCheck::State::Verified,    QuoteCheck::State::Partial,
                                           QuoteCheck::State::NotFound,    QuoteCheck::State::FileDiffers,
                                           QuoteCheck::State::FileMissing, QuoteCheck::State::Unreadable};
    QStringList words;
    for (QuoteCheck::State state : settled) {
        QuoteCheck check;
        check.state = state;
        words.append(QString::fromStdString(check.toJson()["state"].get<std::string>()));
    }
    EXPECT_EQ(quoteCheckOutcomeKeys(), words);
}

TEST(NoteRecord, ANewIdIsARandomUuid)
{
    // 36 characters is the length of a hyphenated UUID; two calls in a row must differ.
    const QString a = newNoteId();
    EXPECT_EQ(a.size(), 36);
    EXPECT_NE(a, newNoteId());
}

TEST(NoteRecord, FilesThatAreNotNotebooksAreRefused)
{
    QByteArray plain = plainNoteJson();
    // Returns a copy of the plain note's JSON with every occurrence of from replaced by to,
    // leaving plain itself untouched for the next case.
    const auto changed = [&plain](const char* from, const char* to) {
        QByteArray copy = plain;
        return copy.replace(from, to);
    };
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"not JSON", "{\"format\":1,"},
        {"a later format", withNote(plain, recordBook, 2)},
        {"another book's notebook", withNote(plain, QString(64, QLatin1Char('d')))},
        {"an unknown colour", withNote(changed("\"yellow\"", "\"red\""))},
        {"an unknown kind", withNote(changed("\"highlight\"", "\"underline\""))},
        {"a page given as a float", withNote(changed("\"page\":1", "\"page\":1.0"))},
        {"page zero", withNote(changed("\"page\":1", "\"page\":0"))},
        {"an end before the start", withNote(changed("\"end\":6", "\"end\":-1"))},
        {"an outcome that is not settled", withNote(changed("\"quoteCheck\":\"\"", "\"quoteCheck\":\"checking\""))},
        {"a missing field", withNote(changed(",\"anchorLost\":false", ""))},
        {"two notes of one id", withNote(plain + "," + plain)},
    };
    // The unedited note must decode, so each case below fails only because of its one edit.
    ASSERT_NO_THROW(NoteFiles::decode(withNote(plain), recordBook));
    for (const auto& c : cases) {
        EXPECT_THROW(NoteFiles::decode(c.bytes, recordBook), FormatError) << c.what;
    }
}
