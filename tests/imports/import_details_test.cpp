// A book's details as its file's own metadata gives them at import.
#include "imports/import_fixture.h"

namespace kelvora::test {
namespace {

class ImportDetailsTest : public ImportTest {};

// A PDF string as UTF-16BE with its byte-order mark, as PDF text strings are
// written for anything beyond Latin-1.
QByteArray pdfText(const QString& text)
{
    QByteArray hex = "<FEFF";
    for (const QChar c : text) hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + ">";
}

// The smallest whole PDF: one empty page and a document information
// dictionary holding `info` (already in PDF syntax).
QByteArray pdfWithInfo(const QByteArray& info)
{
    const QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", "<< " + info + " >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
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
    add({pick(QStringLiteral("空白.pdf"), pdfWithInfo("/Producer (x)")), pick(QStringLiteral("论语.txt"), "学而时习之"),
         pick(QStringLiteral("坏的.pdf"), "%PDF-1.4 not really")});
    settle();
    ASSERT_EQ(store->books.size(), 3);
    for (const Book& book : store->books) EXPECT_TRUE(book.details.empty()) << book.title.toStdString();
}

} // namespace
} // namespace kelvora::test
