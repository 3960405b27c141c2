/*
 * Turns a list of notes into one export in two forms: Markdown, and HTML for the PDF. build finds
 * each note's book on the shelf by fingerprint, numbers the entries from 1, reshapes each passage
 * with quoteText and records every citation in one ReferenceList. Only after all notes are cited
 * does it fill in each entry's citation mark, because a mark depends on how often its book was
 * cited. markdown() and html() then walk the same entries in order: passage, optional note text
 * and interpretation, source line, then the reference list.
 */
#include "export/notes_export.h"

#include "core/title_marks.h"
#include "export/markdown_text.h"
#include "export/quote_text.h"
#include "export/reference_list.h"

namespace kelvora {
namespace {

// The source line both outputs share: the title as titleInMarks sets it, the page text, then the
// citation mark, e.g. "出处：" + marked title + "，第 77 页 [1]25".
QString noteSourceLine(const NotesExport::Entry& entry)
{
    return QStringLiteral("出处：") + titleInMarks(entry.title.simplified()) + QStringLiteral("，") + entry.page
           + QStringLiteral(" ") + entry.citation;
}

QString noteHtmlText(const QString& text)
{
    // Line endings are made "\n" first so that "\r\n" gives one <br/>, not two. Escaping runs
    // before the <br/> tags are inserted, so the tags themselves stay unescaped.
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    return unified.trimmed().toHtmlEscaped().replace(u'\n', QStringLiteral("<br/>"));
}

} // namespace

const Book* NotesExport::bookFor(const QString& fingerprint, const QList<Book>& shelf)
{
    // The first book whose content hash equals the fingerprint wins. An empty fingerprint never
    // matches, not even a book with an empty hash. The pointer is into `shelf` and lives only as
    // long as it does.
    for (const Book& book : shelf) {
        if (!fingerprint.isEmpty() && book.contentHash() == fingerprint) return &book;
    }
    return nullptr;
}

NotesExport NotesExport::build(const QList<Note>& notes, const QList<Book>& shelf)
{
    NotesExport out;
    ReferenceList references;
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const Note& note = notes[i];
        const Book* shelved = bookFor(note.fingerprint, shelf);
        // A book gone from the shelf is still one work: cited by its file.
        const Book book = shelved ? *shelved : Book{note.fingerprint, missingBookTitle, {}, Book::importedColor, note.fingerprint, {}, {}};
        Entry entry;
        entry.number = static_cast<int>(i + 1);
        entry.passage = quoteText::forExport(note.passage);
        entry.text = note.text;
        entry.interpretation = note.interpretation;
        entry.title = ReferenceList::workTitle(book);
        entry.page = QStringLiteral("第 %1 页").arg(note.page);
        // cite answers the book's number, the same for every note of that book, and appends this
        // note's page to it.
        entry.reference = references.cite(book, note.page);
        out.entries.append(entry);
    }
    // Marks once every citation is known: a book cited more than once carries its pages in the text.
    for (qsizetype i = 0; i < out.entries.size(); ++i) {
        // notes[i] is the note of entries[i], since build adds one entry per note in order. A book
        // cited on pages 25 and 30 gives "[1]25" and "[1]30"; a book cited once gives "[1]", and
        // its page goes into its entry.
        out.entries[i].citation = references.mark(out.entries[i].reference, notes[i].page);
    }
    out.references = references.entries();
    return out;
}

QString NotesExport::markdown() const
{
    QStringList lines{QStringLiteral("# ") + heading};
    // Puts an empty line before each block, so Markdown keeps blocks apart; an empty block adds
    // nothing.
    const auto paragraph = [&lines](const QStringList& more) {
        if (more.isEmpty()) return;
        lines.append(QString());
        lines.append(more);
    };
    for (const Entry& entry : entries) {
        paragraph({QStringLiteral("### %1").arg(entry.number)});
        paragraph(markdown::paragraphLines(entry.passage, QStringLiteral("> ")));
        // A note whose text is only blanks is left out. The label goes in before paragraphLines so
        // that it opens the first line and is escaped with it.
        if (!entry.text.trimmed().isEmpty()) paragraph(markdown::paragraphLines(QStringLiteral("笔记：") + entry.text));
        if (!entry.interpretation.trimmed().isEmpty()) {
            paragraph(markdown::paragraphLines(QStringLiteral("解读：") + entry.interpretation));
        }
        paragraph({markdown::escaped(noteSourceLine(entry))});
    }
    if (!references.isEmpty()) {
        paragraph({QStringLiteral("## 参考文献")});
        for (const QString& reference : references) paragraph({markdown::oneLine(reference)});
    }
    // The file ends with a newline.
    return lines.join(u'\n') + u'\n';
}

QString NotesExport::html() const
{
    QString out = QStringLiteral("<html><body><h1>%1</h1>").arg(heading.toHtmlEscaped());
    for (const Entry& entry : entries) {
        out += QStringLiteral("<h3>%1</h3>").arg(entry.number);
        // The quotation box of an exported answer, so both read alike.
        out += QStringLiteral("<table width=\"100%\" cellpadding=\"8\" style=\"margin-left:12px; margin-right:12px\">"
                              "<tr><td bgcolor=\"#d8d4c8\" width=\"3\"></td>"
                              "<td bgcolor=\"#f3f1ea\" style=\"color:#303030\">%1</td></tr></table>")
                   .arg(noteHtmlText(entry.passage));
        if (!entry.text.trimmed().isEmpty()) out += QStringLiteral("<p>%1</p>").arg(noteHtmlText(QStringLiteral("笔记：") + entry.text));
        if (!entry.interpretation.trimmed().isEmpty()) {
            out += QStringLiteral("<p>%1</p>").arg(noteHtmlText(QStringLiteral("解读：") + entry.interpretation));
        }
        out += QStringLiteral("<p style=\"color:#4a5a52\">%1</p>").arg(noteHtmlText(noteSourceLine(entry)));
    }
    if (!references.isEmpty()) {
        out += QStringLiteral("<h2>参考文献</h2>");
        // Each reference is escaped as text, like every other text of the page.
        for (const QString& reference : references) out += QStringLiteral("<p>%1</p>").arg(noteHtmlText(reference));
    }
    return out + QStringLiteral("</body></html>");
}

} // namespace kelvora
