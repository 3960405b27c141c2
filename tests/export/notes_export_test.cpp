// The reader's notes leaving the app: the Markdown exactly as expected, and
// the PDF read back with pdftotext.
#include "export/export_files.h"
#include "export/notes_export.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace kelvora::test {
namespace {

// Notes reach their book through this value: a note's fingerprint equals the fingerprint field of
// one shelf book.
const QString lunyuFile = QString(64, u'a');
const QString daodeFile = QString(64, u'b');

QList<Book> notesShelf()
{
    // The title in the details drops the file's ".pdf", and the citation "《论语译注》" uses it.
    Book lunyu{"doc_1", "论语译注.pdf", "/home/reader/私人/论语.pdf", Book::importedColor, lunyuFile, {}, {}};
    lunyu.details = BookDetails{"杨伯峻", "中华书局", "北京", "1980", "论语译注"};
    // With no details, the reference falls back to "[出版地不详: 出版者不详]".
    Book daode{"doc_2", "道德经", "/home/reader/私人/道德经.txt", Book::importedColor, daodeFile, {}, {}};
    return {lunyu, daode};
}

QList<Note> twoNotes()
{
    Note annotation;
    annotation.id = "n1";
    annotation.fingerprint = lunyuFile;
    annotation.kind = NoteKind::Annotation;
    annotation.page = 77;
    // The asterisks must come out escaped as \* in the Markdown.
    annotation.passage = "学而时习之，不亦说乎？*有朋*自远方来";
    annotation.text = "温故而知新。";
    Note excerpt;
    excerpt.id = "n2";
    excerpt.fingerprint = daodeFile;
    excerpt.kind = NoteKind::Excerpt;
    excerpt.colour = NoteColour::Green;
    excerpt.page = 12;
    // The newline becomes a trailing backslash, and each quoted line gets its own "> ".
    excerpt.passage = "道可道，非常道；\n名可名，非常名。";
    excerpt.interpretation = "可以言说的道，不是恒常的道。";
    excerpt.quoteCheck = "verified";
    return {annotation, excerpt};
}

QString notesFlat(QString text)
{
    // Dropping all whitespace makes comparisons ignore how pdftotext breaks and spaces lines, so
    // "第 77 页" matches "第77页".
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

TEST(NotesExport, MarkdownQuotesEachPassageWithItsPageAndTheReferenceList)
{
    const NotesExport exported = NotesExport::build(twoNotes(), notesShelf());
    const QString expected = QStringLiteral(
        "# 阅读笔记\n"
        "\n"
        "### 1\n"
        "\n"
        "> 学而时习之，不亦说乎？\\*有朋\\*自远方来\n"
        "\n"
        "笔记：温故而知新。\n"
        "\n"
        "出处：《论语译注》，第 77 页 [1]\n"
        "\n"
        "### 2\n"
        "\n"
        "> 道可道，非常道；\\\n"
        "> 名可名，非常名。\n"
        "\n"
        "解读：可以言说的道，不是恒常的道。\n"
        "\n"
        "出处：《道德经》，第 12 页 [2]\n"
        "\n"
        "## 参考文献\n"
        "\n"
        "[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980: 77.\n"
        "\n"
        "[2] 道德经[M]. [出版地不详: 出版者不详]: 12.\n");
    EXPECT_EQ(exported.markdown(), expected);
}

TEST(NotesExport, ABookNotedTwiceKeepsOneNumberAndEachPageInTheText)
{
    QList<Note> notes = twoNotes();
    // The copy shares n1's book and has no text. Inserted at index 1, it puts two notes on book 1
    // ahead of the excerpt.
    Note later = notes[0];
    later.id = "n3";
    later.page = 80;
    later.text.clear();
    notes.insert(1, later);
    const NotesExport exported = NotesExport::build(notes, notesShelf());
    ASSERT_EQ(exported.entries.size(), 3);
    // Book 1 is cited at two pages, so its citations carry the page after the number, and its
    // reference below loses the ": 77." page that it ends with in the first test. Book 2, cited
    // once, keeps a bare "[2]".
    EXPECT_EQ(exported.entries[0].citation, "[1]77");
    EXPECT_EQ(exported.entries[1].citation, "[1]80");
    EXPECT_EQ(exported.entries[2].citation, "[2]");
    EXPECT_EQ(exported.references.first(), "[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980.");
    // A note's book no longer on the shelf is still cited, by a title that says so.
    const NotesExport orphaned = NotesExport::build(twoNotes(), {});
    EXPECT_EQ(orphaned.entries[0].title, NotesExport::missingBookTitle);
    EXPECT_EQ(orphaned.references.size(), 2);
}

TEST(NotesExport, ThePdfHoldsEveryPassageVerbatimAndNoPath)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    TempFolder folder;
    const NotesExport exported = NotesExport::build(twoNotes(), notesShelf());
    const QByteArray pdf = await(renderExportPdfAsync(exported.html(), exportFontFamilies(), NotesExport::heading));
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    const QString target = folder.file(QStringLiteral("笔记.pdf"));
    await(writeExportFile(target, pdf));

    QProcess run;
    // "-" sends the extracted text to standard output, read below.
    run.start(pdftotext, {QStringLiteral("-enc"), QStringLiteral("UTF-8"), target, QStringLiteral("-")});
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    const QString text = QString::fromUtf8(run.readAllStandardOutput());
    const QString flat = notesFlat(text);
    for (const Note& note : twoNotes()) EXPECT_TRUE(flat.contains(notesFlat(note.passage))) << note.passage.toStdString();
    EXPECT_TRUE(flat.contains(notesFlat(QStringLiteral("出处：《论语译注》，第 77 页 [1]"))));
    EXPECT_TRUE(flat.contains(notesFlat(QStringLiteral("[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980: 77."))));
    EXPECT_TRUE(flat.contains(notesFlat(QStringLiteral("笔记：温故而知新。"))));
    // The raw PDF bytes are searched for the path prefix, and the extracted text for the folder
    // name.
    EXPECT_FALSE(pdf.contains("/home/reader"));
    EXPECT_FALSE(text.contains(QStringLiteral("私人")));
    const QString shots = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!shots.isEmpty()) {
        // QFile::copy does not overwrite an existing file, so the old copy is removed first.
        QFile::remove(shots + QStringLiteral("/notes-export.pdf"));
        QFile::copy(target, shots + QStringLiteral("/notes-export.pdf"));
    }
}

} // namespace
} // namespace kelvora::test
