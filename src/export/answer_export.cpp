/*
 * Turns the asked turns into sections of numbered blocks and renders them as Markdown or HTML.
 * build walks the turns once to collect each block's texts, verified page and reference number
 * from a shared ReferenceList. It then walks the built blocks again in the same order to attach
 * citation marks, since a mark depends on how often its book was cited overall. markdown and html
 * read only the finished fields, so they can be called any number of times on one result.
 */
#include "export/answer_export.h"

#include "core/title_marks.h"
#include "export/cited_page.h"
#include "export/markdown_text.h"
#include "export/quote_text.h"
#include "export/reference_list.h"

namespace kelvora {
namespace {

// Searches the shelf by id; the turn's own copy is the fallback when the book is no longer on the
// shelf.
const Book& shelfCopy(const Book& cited, const QList<Book>& shelf)
{
    for (const Book& book : shelf) {
        if (book.id == cited.id) return book;
    }
    return cited;
}

QString sourceLine(const AnswerExport::Block& block)
{
    return QStringLiteral("出处：") + titleInMarks(block.title.simplified()) + QStringLiteral("，") + block.page
           + QStringLiteral(" ") + block.citation;
}

QString htmlText(const QString& text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    // Line endings are unified first, so a CR LF pair gives one break. Escaping comes before the
    // <br/> is inserted, so the tag itself is not escaped.
    return unified.trimmed().toHtmlEscaped().replace(u'\n', QStringLiteral("<br/>"));
}

} // namespace

AnswerExport AnswerExport::build(const QList<ExportedTurn>& turns, const QList<Book>& shelf)
{
    AnswerExport out;
    ReferenceList references;
    QList<int> pages;   // the verified page of every block, in order
    for (qsizetype t = 0; t < turns.size(); ++t) {
        const ExportedTurn& exported = turns[t];
        Section section;
        section.question = exported.turn.question;
        // Only the first turn is the question; every later turn is a follow-up.
        section.followUp = t > 0;
        section.searchedAs = exported.searchedAs;
        section.note = exported.turn.note;
        for (qsizetype i = 0; i < exported.turn.blocks.size(); ++i) {
            const AnswerBlock& answer = exported.turn.blocks[i];
            const std::optional<QuoteCheck> check =
                i < exported.checks.size() ? std::optional<QuoteCheck>(exported.checks[i]) : std::nullopt;
            const Book& book = shelfCopy(answer.source.book, shelf);
            Block block;
            block.number = static_cast<int>(i + 1);
            if (!answer.extractive) block.interpretation = answer.text;
            block.quote = quoteText::forExport(answer.quote);
            block.title = ReferenceList::workTitle(book);
            block.page = citedPageLabel(check);
            block.reference = references.cite(book, citedPage(check));
            section.blocks.append(block);
            // pages holds one entry per block in traversal order, and the second loop reads them
            // back with the running index next.
            pages.append(citedPage(check));
        }
        out.sections.append(section);
    }
    // Marks only once every citation is known: whether a book is cited more
    // than once decides where its pages go.
    qsizetype next = 0;
    for (Section& section : out.sections) {
        for (Block& block : section.blocks) block.citation = references.mark(block.reference, pages[next++]);
    }
    out.references = references.entries();
    return out;
}

QString AnswerExport::markdown() const
{
    QStringList lines;
    // Adds a paragraph, with one blank line before it unless it is the first. An empty list adds
    // nothing, so an empty interpretation leaves no gap.
    const auto paragraph = [&lines](const QStringList& more) {
        if (more.isEmpty()) return;
        if (!lines.isEmpty()) lines.append(QString());
        lines.append(more);
    };
    for (const Section& section : sections) {
        // A first question is a level-1 heading and a follow-up a level-2 heading, with the blocks
        // at level 3 under either.
        paragraph({(section.followUp ? QStringLiteral("## 追问：") : QStringLiteral("# ")) + markdown::oneLine(section.question)});
        if (!section.searchedAs.isEmpty()) paragraph({QStringLiteral("检索为：") + markdown::oneLine(section.searchedAs)});
        for (const Block& block : section.blocks) {
            paragraph({QStringLiteral("### %1").arg(block.number)});
            paragraph(markdown::paragraphLines(block.interpretation));
            paragraph(markdown::paragraphLines(block.quote, QStringLiteral("> ")));
            paragraph({markdown::escaped(sourceLine(block))});
        }
        if (!section.note.isEmpty()) paragraph(markdown::paragraphLines(QStringLiteral("说明：") + section.note));
    }
    if (!references.isEmpty()) {
        paragraph({QStringLiteral("## 参考文献")});
        for (const QString& entry : references) paragraph({markdown::oneLine(entry)});
    }
    return lines.join(u'\n') + u'\n';
}

QString AnswerExport::html() const
{
    QString out = QStringLiteral("<html><body>");
    for (const Section& section : sections) {
        out += section.followUp ? QStringLiteral("<h2>追问：%1</h2>").arg(htmlText(section.question))
                                : QStringLiteral("<h1>%1</h1>").arg(htmlText(section.question));
        if (!section.searchedAs.isEmpty()) out += QStringLiteral("<p style=\"color:#4a5a52\">检索为：%1</p>").arg(htmlText(section.searchedAs));
        for (const Block& block : section.blocks) {
            out += QStringLiteral("<h3>%1</h3>").arg(block.number);
            // An empty interpretation is left out, while the quotation box is always written.
            if (!block.interpretation.isEmpty()) out += QStringLiteral("<p>%1</p>").arg(htmlText(block.interpretation));
            // A quotation on the app's page colour, set in from both sides.
            out += QStringLiteral("<table width=\"100%\" cellpadding=\"8\" style=\"margin-left:12px; margin-right:12px\">"
                                  "<tr><td bgcolor=\"#d8d4c8\" width=\"3\"></td>"
                                  "<td bgcolor=\"#f3f1ea\" style=\"color:#303030\">%1</td></tr></table>")
                       .arg(htmlText(block.quote));
            out += QStringLiteral("<p style=\"color:#4a5a52\">%1</p>").arg(htmlText(sourceLine(block)));
        }
        if (!section.note.isEmpty()) out += QStringLiteral("<p>%1</p>").arg(htmlText(QStringLiteral("说明：") + section.note));
    }
    if (!references.isEmpty()) {
        out += QStringLiteral("<h2>参考文献</h2>");
        for (const QString& entry : references) out += QStringLiteral("<p>%1</p>").arg(htmlText(entry));
    }
    return out + QStringLiteral("</body></html>");
}

} // namespace kelvora
