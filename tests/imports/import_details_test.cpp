// A book's details as its file's own metadata gives them at import.
#include "imports/document_info.h"
#include "imports/import_fixture.h"

#include <QFile>

namespace kelvora::test {
namespace {

// The same fixture, grouped under its own name for the metadata cases.
class ImportDetailsTest : public ImportTest {};

// A PDF string as UTF-16BE with its byte-order mark, as PDF text strings are
// written for anything beyond Latin-1.
QByteArray pdfText(const QString& text)
{
    QByteArray hex = "<FEFF";
    // Each UTF-16 code unit becomes four uppercase hex digits, so `pdfText("A")` gives
    // `<FEFF0041>`; characters outside the BMP come out as two surrogate units, as UTF-16BE needs.
    for (const QChar c : text) hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + ">";
}

// The smallest whole PDF: one empty page and a document information
// dictionary holding `info` (already in PDF syntax).
QByteArray pdfWithInfo(const QByteArray& info)
{
    // The objects are numbered 1 to 4 in list order, so the info dictionary is object 4, which
    // matches the trailer's `/Info 4 0 R`.
    const QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", "<< " + info + " >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The byte offset is recorded before each object is written, because the xref table must
        // point at the start of its `obj` line.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count includes the free entry for object 0, with generation 65535, so four objects give
    // `0 5`.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry is a 10-digit offset, a 5-digit generation and `n`, and its trailing space and
    // newline make it 20 bytes.
    for (const qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // `startxref` gives the byte offset where the xref table begins.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R /Info 4 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

TEST_F(ImportDetailsTest, APdfsAuthorAndPublisherBecomeTheBooksDetails)
{
    const QString path = pick(QStringLiteral("论语译注.pdf"),
                              pdfWithInfo("/Author " + pdfText(QStringLiteral(" 杨伯峻 ")) + " /Publisher (Zhonghua Book Company)"
                                          + " /CreationDate (D:20200101000000)"));
    add({path});
    // Details are already on the task straight after `add`, before any stage runs.
    ASSERT_EQ(task()->details, (BookDetails{"杨伯峻", "Zhonghua Book Company", {}, {}}));
    settle();
    ASSERT_EQ(store->books.size(), 1);
    // The file's creation date is not the book's year: only what the file names is taken.
    EXPECT_EQ(store->books[0].details, (BookDetails{"杨伯峻", "Zhonghua Book Company", {}, {}}));
    reopen(false);
    EXPECT_EQ(store->books[0].details.author, "杨伯峻");
    EXPECT_EQ(task()->details.author, "杨伯峻");
}

TEST_F(ImportDetailsTest, FilesWithoutMetadataGiveNoDetails)
{
    // Three files with no usable metadata: a PDF with only a producer, a text file, and a file
    // that merely starts like a PDF.
    add({pick(QStringLiteral("空白.pdf"), pdfWithInfo("/Producer (x)")), pick(QStringLiteral("论语.txt"), "学而时习之"),
         pick(QStringLiteral("坏的.pdf"), "%PDF-1.4 not really")});
    settle();
    ASSERT_EQ(store->books.size(), 3);
    for (const Book& book : store->books) EXPECT_TRUE(book.details.empty()) << book.title.toStdString();
}

TEST_F(ImportDetailsTest, TheWorksOwnTitleIsTakenAndAToolOrAddressIsNoAuthor)
{
    // As LaTeX writes them: the real title, an address for an author.
    const QString path = pick(QStringLiteral("ctex-faq.pdf"),
                              pdfWithInfo("/Title (CTeX FAQ) /Author (aloft@ctex.org) /Creator (LaTeX with hyperref package)"
                                          " /Producer (MiKTeX-dvipdfmx \\(20080621\\))"));
    add({path});
    // Only the fifth field, the work title, is set; the address given as author is dropped.
    ASSERT_EQ(task()->details, (BookDetails{{}, {}, {}, {}, "CTeX FAQ"}));
    settle();
    ASSERT_EQ(store->books.size(), 1);
    // The shelf keeps the file's name; the reference names the work.
    EXPECT_EQ(store->books[0].title, "ctex-faq");
    EXPECT_EQ(store->books[0].details, (BookDetails{{}, {}, {}, {}, "CTeX FAQ"}));
    reopen(false);
    EXPECT_EQ(store->books[0].details.workTitle, "CTeX FAQ");
}

TEST_F(ImportDetailsTest, TheInstalledCtexFaqGivesItsTitleAndNoAuthor)
{
    QFile file(QStringLiteral("/usr/share/doc/texlive-doc/latex/ctex-faq/ctex-faq.pdf"));
    // Runs only where that documentation file exists; otherwise the test is skipped.
    if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "texlive-lang-chinese's documentation is not installed";
    add({pick(QStringLiteral("ctex-faq.pdf"), file.readAll())});
    EXPECT_EQ(task()->details, (BookDetails{{}, {}, {}, {}, "CTeX FAQ"}));
}

TEST(DocumentInfo, OnlyANameIsAnAuthor)
{
    // Per the cases, runs of spaces collapse, addresses in or around a name are cut away, tool and
    // generic account names give nothing, and an author equal to the creator is taken for the
    // program that made the file.
    const struct {
        const char* author;
        const char* creator;
        const char* expected;
    } cases[] = {
        {"杨伯峻", "", "杨伯峻"},
        {"张林波  孙文昌", "LaTeX with hyperref package", "张林波 孙文昌"},
        {"Ruixi Zhang", "LaTeX with hyperref", "Ruixi Zhang"},
        {"李清, <sobenlee@gmail.com>", "", "李清"},
        {"雾月, Longaster (longaster@163.com)", "", "雾月, Longaster"},
        {"Petr Olsak", "TeX", "Petr Olsak"},
        {"aloft@ctex.org", "", ""},
        {"<aloft@ctex.org>", "", ""},
        {"CTEX.ORG", "", ""},
        {"https://www.ctex.org/", "", ""},
        {"LaTeX with hyperref", "", ""},
        {"TeX", "", ""},
        {"pdfTeX", "", ""},
        {"Microsoft Word", "", ""},
        {"Microsoft® Office Word 2007", "", ""},
        {"Administrator", "", ""},
        {"Windows 用户", "", ""},
        {"Acme Writer 3", "Acme Writer 3", ""},   // the program that made the file
        {" - ", "", ""},
    };
    for (const auto& c : cases) {
        documentInfo::Fields fields;
        fields.author = QString::fromUtf8(c.author);
        fields.creator = QString::fromUtf8(c.creator);
        EXPECT_EQ(documentInfo::authorName(fields), QString::fromUtf8(c.expected)) << c.author;
    }
}

TEST(DocumentInfo, OnlyAWorksTitleIsATitle)
{
    // Per the cases, a leading `Microsoft Word - ` is stripped, a remainder that looks like a file
    // name with an extension gives nothing, and placeholders or bare punctuation are rejected.
    const struct {
        const char* title;
        const char* expected;
    } cases[] = {
        {"CTeX FAQ", "CTeX FAQ"},
        {" CTeX  宏集手册 ", "CTeX 宏集手册"},
        {"The Short Introduction to LaTeX2e (Chinese Simplified)", "The Short Introduction to LaTeX2e (Chinese Simplified)"},
        {"Microsoft Word - 中医讲义", "中医讲义"},
        {"Microsoft Word - 讲义.doc", ""},
        {"lshort.tex", ""},
        {"Untitled", ""},
        {"无标题", ""},
        {"??", ""},
    };
    for (const auto& c : cases) {
        documentInfo::Fields fields;
        fields.title = QString::fromUtf8(c.title);
        EXPECT_EQ(documentInfo::workTitle(fields), QString::fromUtf8(c.expected)) << c.title;
    }
    // A title that is the shelf's own is not kept twice.
    documentInfo::Fields same;
    same.title = QStringLiteral("论语译注");
    // A work title equal to the shelf title passed in leaves the details empty.
    EXPECT_TRUE(documentInfo::details(same, QStringLiteral("论语译注")).empty());
}

} // namespace
} // namespace kelvora::test
