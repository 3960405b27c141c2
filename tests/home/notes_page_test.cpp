// The reader's notebook on the home screen: an answer block kept as an
// excerpt ("存为摘录"), every book's notes in "全部笔记" with its filters,
// and the export of the notes shown.
#include "core/digests.h"
#include "home/answer_card.h"
#include "home/answer_column.h"
#include "home/notes_page.h"
#include "notes/note_store.h"
#include "support/pdf_fixtures.h"
#include "home_screen_fixture.h"

#include <QComboBox>
#include <QPushButton>

namespace kelvora::test {
namespace {

// Cuts the text into lines of 20 characters, so a 45-character text gives lines of 20, 20 and 5
// characters joined by '\n'; empty text gives an empty string.
QString notesPageLines(const QString& text)
{
    QStringList out;
    for (qsizetype at = 0; at < text.size(); at += 20) out.append(text.mid(at, 20));
    return out.join('\n');
}

// The quote is used twice, as the block's quote and as its source's quote, so the quote check and
// the kept excerpt both work from the same passage.
AnswerBlock notesBlock(const Book& book, const QString& id, const QString& text, const QString& quote, QList<qint64> pages)
{
    return AnswerBlock{text, quote, Source{id, quote, book, std::move(pages)}, false};
}

class NotesPageTest : public HomeScreenTest {
protected:
    // Page 3 of the six-page PDF holds a heading line and then the passage in 20-character lines;
    // block S1 names page 1, but the quote check finds the passage on page 3, and that is the page
    // the first test expects.
    NotesPageTest()
    {
        writePdfWith(dir.file("laozi.pdf"), 6, {{3, "第三页\n" + notesPageLines(pieces::A + pieces::B)}},
                     PdfFont::UnembeddedSong);
        // The 2600 filler characters push the closing sentence past the text book's first page, so
        // its note row later reads 第 2 页.
        dir.write("piwei.txt", QString(2600, QChar(u'文')).append("脾主运化，胃主受纳。").toUtf8());
        // The fingerprint is the SHA-256 hex of the file's bytes, and a kept note must carry the
        // same value.
        laozi = Book{"file_a", "老子", dir.file("laozi.pdf"), Book::importedColor, sha256HexOfFile(dir.file("laozi.pdf")), {}, {}};
        // These details feed the export's citation, seen as "[1] 老聃. 老子[M]. 北京: 中华书局, 2008: 3.":
        // author, title, place, publisher, year, then the page.
        laozi.details = BookDetails{"老聃", "中华书局", "北京", "2008", {}};
        piwei = Book{"file_b", "脾胃论", dir.file("piwei.txt"), 0xFF8A8F00, sha256HexOfFile(dir.file("piwei.txt")), {}, {}};
        store->books = {laozi, piwei};
        turn = Turn{.question = "道与脾胃",
                    .books = store->books,
                    .blocks = {notesBlock(laozi, "S1", "道不可言说，名亦如此。", pieces::A + pieces::B, {1}),
                               notesBlock(piwei, "S2", "脾与胃分工。", "脾主运化 胃主受纳", {})},
                    .note = {},
                    .costOperation = "qa-notes"};
        // The turn goes to the front of the history, and the save is awaited so the profile holds
        // it before any test opens it.
        store->history.prepend(turn);
        await(store->save());
    }

    // A test swaps the save picker for a lambda that captures its own locals, so the system picker
    // is put back here before those locals are gone.
    ~NotesPageTest() override { AnswerColumn::saveFilePicker() = &AnswerColumn::systemSaveFilePicker; }

    // Waits up to 60 s until there is one check per answer block and every check has settled, so
    // the excerpt buttons show their final state.
    void openTurnChecked()
    {
        state().openRecent(turn);
        ASSERT_TRUE(QTest::qWaitFor([this] {
            if (state().checks.size() != turn.blocks.size()) return false;
            for (const QuoteCheck& c : state().checks) {
                if (!c.settled()) return false;
            }
            return true;
        }, 60000));
        settle();
    }

    // Excerpt buttons are numbered from 1 in block order.
    QPushButton* excerptButton(int number) { return find<QPushButton>(QStringLiteral("excerpt-%1").arg(number)); }

    void keep(int number)
    {
        click(QStringLiteral("excerpt-%1").arg(number));
        // Keeping is only done once the button reads 已存为摘录.
        waitUntil([this, number] { return excerptButton(number)->text() == "已存为摘录"; });
    }

    // A separate NoteStore over the same folder reads what actually reached the disk, not what the
    // screen holds in memory.
    AllNotes stored()
    {
        NoteStore reader(dir.path());
        return await(reader.readAll());
    }

    NotesPage* notesPage() { return home().notesPage(); }

    void openNotes()
    {
        click("all-notes");
        // The notes page counts as ready only when it is open, its notes are loaded and no read is
        // still running.
        waitUntil([this] { return state().notesOpen && state().notesLoaded && !state().notesReading; });
    }

    Book laozi, piwei;
    Turn turn;
};

TEST_F(NotesPageTest, AnAnswerBlockIsKeptAsAnExcerptWithItsCheckedPlace)
{
    openTurnChecked();
    // The excerpt's page comes from the check, so the check must be verified at page 3 before page
    // 3 can be expected on the note.
    ASSERT_EQ(state().checks[0].state, QuoteCheck::State::Verified);
    ASSERT_EQ(state().checks[0].page, 3);
    EXPECT_EQ(excerptButton(1)->text(), "存为摘录");
    EXPECT_TRUE(excerptButton(1)->isEnabled());
    keep(1);
    shoot("answer-excerpt-kept");
    // Only the kept block's button turns off; the second block's button stays usable.
    EXPECT_FALSE(excerptButton(1)->isEnabled());
    EXPECT_TRUE(excerptButton(2)->isEnabled());

    const AllNotes all = stored();
    ASSERT_EQ(all.notes.size(), 1);
    const Note& note = all.notes.first();
    EXPECT_EQ(note.fingerprint, laozi.fingerprint);
    EXPECT_EQ(note.kind, NoteKind::Excerpt);
    EXPECT_EQ(note.passage, pieces::A + pieces::B);
    EXPECT_EQ(note.page, 3);
    EXPECT_EQ(note.quoteCheck, "verified");
    EXPECT_EQ(note.interpretation, "道不可言说，名亦如此。");
    EXPECT_TRUE(all.unreadable.isEmpty());

    // A second excerpt of the same book goes into the same notebook.
    keep(2);
    EXPECT_EQ(stored().notes.size(), 2);
    // Shown again on a new screen over the same profile, both read as kept
    // and a click keeps nothing more.
    app = std::make_unique<ReadingApp>(*store);
    app->resize(1280, 800);
    app->show();
    settle();
    waitUntil([this] { return state().notesLoaded && !state().notesReading; });
    openTurnChecked();
    EXPECT_EQ(excerptButton(1)->text(), "已存为摘录");
    EXPECT_EQ(excerptButton(2)->text(), "已存为摘录");
    EXPECT_FALSE(excerptButton(1)->isEnabled());
    EXPECT_EQ(stored().notes.size(), 2);
}

TEST_F(NotesPageTest, AFailedSaveSaysWhyOnTheMessageLine)
{
    openTurnChecked();
    // A fault that returns true for every path makes each write fail.
    state().notes->setFault([](const QString&) { return true; });
    click("excerpt-1");
    waitUntil([this] { return state().message.startsWith(HomeState::excerptFailed); });
    // The message is longer than the excerptFailed prefix, so a reason follows it.
    EXPECT_GT(state().message.size(), HomeState::excerptFailed.size());
    EXPECT_EQ(find<QLabel>("message")->text(), state().message);
    EXPECT_EQ(excerptButton(1)->text(), "存为摘录");
    EXPECT_TRUE(excerptButton(1)->isEnabled());
    EXPECT_TRUE(stored().notes.isEmpty());

    // Tried again once the disk takes it: kept once, not twice.
    state().notes->setFault({});
    keep(1);
    // One note, not two: the failed attempt left nothing behind.
    EXPECT_EQ(stored().notes.size(), 1);
}

TEST_F(NotesPageTest, AllNotesListsFiltersAndExportsWhatAnotherScreenKept)
{
    openNotes();
    // With no notes at all the page shows emptyText, which is different from the noMatchText shown
    // when filters hide every note.
    EXPECT_EQ(find<QLabel>("notes-empty")->text(), NotesPage::emptyText);
    EXPECT_TRUE(notesPage()->rowTexts().isEmpty());
    click("all-notes");   // closed again

    openTurnChecked();
    keep(1);
    keep(2);
    // All note writes are finished before a second screen reads the profile.
    await(state().notes->idle());

    // A new screen over the same profile finds them.
    app = std::make_unique<ReadingApp>(*store);
    app->resize(1280, 800);
    app->show();
    settle();
    openNotes();
    EXPECT_EQ(notesPage()->rowTexts(),
              (QStringList{"老子 | 第 3 页 | “" + pieces::A + pieces::B + "” | 解读：道不可言说，名亦如此。",
                           "脾胃论 | 第 2 页 | “脾主运化 胃主受纳” | 解读：脾与胃分工。"}));
    EXPECT_EQ(find<QLabel>("notes-count")->text(), "共 2 条");

    // By text, at every keystroke; then by book.
    auto* filter = find<QLineEdit>("notes-filter");
    filter->setFocus();
    // "胃主" appears only in the text book's passage, so each keystroke narrows the list down to
    // that one row.
    typeInto(filter, "胃主");
    settle();
    ASSERT_EQ(notesPage()->rowTexts().size(), 1);
    EXPECT_TRUE(notesPage()->rowTexts().first().startsWith("脾胃论 | "));
    filter->clear();
    settle();
    EXPECT_EQ(notesPage()->rowTexts().size(), 2);
    auto* books = find<QComboBox>("notes-book");
    // The list holds one entry for all books, then one entry per book.
    ASSERT_EQ(books->count(), 3);
    EXPECT_EQ(books->itemText(0), "全部书籍");
    EXPECT_EQ(books->itemText(1), "老子");
    books->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the signal the page reacts to is sent by hand.
    Q_EMIT books->activated(1);
    settle();
    ASSERT_EQ(notesPage()->rowTexts().size(), 1);
    EXPECT_TRUE(notesPage()->rowTexts().first().startsWith("老子 | "));
    // Excerpts are yellow: the other colours show nothing.
    auto* colours = find<QComboBox>("notes-colour");
    EXPECT_EQ(colours->itemText(0), "全部颜色");
    Q_EMIT colours->activated(2);   // 绿
    settle();
    EXPECT_EQ(find<QLabel>("notes-empty")->text(), NotesPage::noMatchText);
    // The book filter is still set to 老子, so yellow leaves that one excerpt.
    Q_EMIT colours->activated(1);   // 黄
    settle();
    EXPECT_EQ(notesPage()->rowTexts().size(), 1);
    shoot("all-notes-filtered");

    // The notes shown, exported through the save dialog's seam.
    QString suggested;
    const QString target = dir.file("notes.md");
    // The seam records the suggested file name and returns the target path instead of showing a
    // dialog.
    AnswerColumn::saveFilePicker() = [&suggested, target](QWidget*, const QString& name, const QString&) {
        suggested = name;
        return target;
    };
    click("notes-export-markdown");
    waitUntil([this] { return state().notesMessage == "已导出：notes.md"; });
    // The suggested name follows the book filter in force.
    EXPECT_EQ(suggested, "老子 笔记.md");
    const QString markdown = QString::fromUtf8(dir.read("notes.md"));
    EXPECT_TRUE(markdown.contains("> " + pieces::A + pieces::B + "\n"));
    EXPECT_TRUE(markdown.contains("出处：《老子》，第 3 页 [1]"));
    EXPECT_TRUE(markdown.contains("[1] 老聃. 老子[M]. 北京: 中华书局, 2008: 3."));
    // Only the notes shown are exported, so the filtered-out text book is absent.
    EXPECT_FALSE(markdown.contains("脾主运化"));
    EXPECT_EQ(find<QLabel>("notes-message")->text(), "已导出：notes.md");
}

} // namespace
} // namespace kelvora::test
