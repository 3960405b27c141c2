// Broken and hostile EPUB files, each built with libzip at test time: every
// one is refused with its message before its content is read, and memory
// stays bounded whatever the archive declares.
#include "booktext/epub_book.h"
#include "epub_fixtures.h"
#include "support/temp_folder.h"

#include <QFile>

#include <functional>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Names the spine's only chapter, OEBPS/text/a.xhtml, under a block-cipher algorithm, so appending
// this as META-INF/encryption.xml to goodBook() must make the whole book refuse with drmProtected.
const QByteArray aesOnChapter =
    "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">"
    "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
    "<enc:CipherData><enc:CipherReference URI=\"OEBPS/text/a.xhtml\"/></enc:CipherData></enc:EncryptedData></encryption>";

const QByteArray obfuscatedChapter =
    "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">"
    "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
    "<enc:CipherData><enc:CipherReference URI=\"OEBPS/text/a.xhtml\"/></enc:CipherData></enc:EncryptedData></encryption>";

// Ten levels of ten references: a billion "lol"s from a few hundred bytes.
QByteArray billionLaughs(const QByteArray& rootElement)
{
    // The DOCTYPE takes the caller's root element name so that it matches the element appended
    // after the DTD; lol0 is the only entity with literal text.
    QByteArray dtd = "<?xml version=\"1.0\"?>\n<!DOCTYPE " + rootElement + " [\n<!ENTITY lol0 \"lol\">\n";
    // Each level references the one below ten times, so lolN expands to 3 × 10^N characters: lol1
    // is 30, lol9 is three billion.
    for (int level = 1; level <= 9; ++level) {
        QByteArray references;
        for (int i = 0; i < 10; ++i) references += "&lol" + QByteArray::number(level - 1) + ";";
        dtd += "<!ENTITY lol" + QByteArray::number(level) + " \"" + references + "\">\n";
    }
    // Only declarations come back; nothing expands unless the caller's body references &lol9;.
    return dtd + "]>\n";
}

// Builds a fresh list on each call, so every case edits its own copy; the cases rely on it holding
// META-INF/container.xml, OEBPS/content.opf and OEBPS/text/a.xhtml.
QList<ZipEntry> goodBook()
{
    return handMadeEpub({{"text/a.xhtml", xhtmlPage("<p>第一章的正文。</p>"), QStringLiteral("第一章")}});
}

// Replaces every entry with exactly that name; a name that matches nothing returns the list
// unchanged, and the case would then exercise the good book.
QList<ZipEntry> replaced(QList<ZipEntry> entries, const QString& name, const QByteArray& content)
{
    for (ZipEntry& entry : entries) {
        if (entry.name == name) entry.content = content;
    }
    return entries;
}

QList<ZipEntry> without(QList<ZipEntry> entries, const QString& name)
{
    // Removes every entry with that name, not only the first.
    entries.removeIf([&](const ZipEntry& entry) { return entry.name == name; });
    return entries;
}

QList<ZipEntry> with(QList<ZipEntry> entries, const ZipEntry& extra)
{
    // Appends even when the name already exists, which is why the symbolic-link case first removes
    // the real container.
    entries.append(extra);
    return entries;
}

// Only UserError becomes a message; any other exception escapes and fails the test, and
// "(accepted)" matches no message, so a wrongly accepted file shows up as a readable mismatch.
QString refusalOf(const QString& path)
{
    try {
        readEpub(path);
    } catch (const UserError& error) {
        return error.text();
    }
    return QStringLiteral("(accepted)");
}

} // namespace

TEST(EpubHostile, EachBrokenOrHostileFileIsRefusedWithItsMessage)
{
    struct Case {
        const char* what;
        std::function<void(const QString& path)> make;
        QString message;
    };
    // The inner lambda copies the entries, so each case owns its archive; it is written only when
    // the case runs, inside that case's own folder.
    const auto zipOf = [](QList<ZipEntry> entries) {
        return [entries](const QString& path) { writeZip(path, entries); };
    };
    // 300 entries of 60 KiB zeros come to 18,432,000 bytes uncompressed; each compresses to almost
    // nothing, so this case expects the refusal to come from their total.
    QList<ZipEntry> manySmall = goodBook();
    for (int i = 0; i < 300; ++i) {
        manySmall.append({QStringLiteral("OEBPS/pad/%1.bin").arg(i), QByteArray(60 * 1024, '\0')});
    }
    // The title references lol9, so a reader that expanded the package's entities would build
    // three billion characters; the expected outcome is damaged.
    const QList<ZipEntry> billionInPackage = replaced(
        goodBook(), "OEBPS/content.opf",
        billionLaughs("package") + "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                                   "<metadata><title>&lol9;</title></metadata><manifest/><spine/></package>");
    const Case cases[] = {
        {"not a zip", [](const QString& path) {
             // Raw UTF-8 text with no zip structure at all.
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("这不是一本电子书，只是一段文字。");
         }, epubMessages::damaged},
        {"no container", zipOf(without(goodBook(), "META-INF/container.xml")), epubMessages::damaged},
        {"container is a symbolic link",
         zipOf(with(without(goodBook(), "META-INF/container.xml"), {"META-INF/container.xml", "/etc/passwd", false, true})),
         epubMessages::damaged},
        {"no package document", zipOf(without(goodBook(), "OEBPS/content.opf")), epubMessages::damaged},
        {"package is not XML", zipOf(replaced(goodBook(), "OEBPS/content.opf", "<package><manifest>")), epubMessages::damaged},
        {"empty spine", zipOf(handMadeEpub({})), epubMessages::damaged},
        {"entities in the package", zipOf(billionInPackage), epubMessages::damaged},
        {"chapter encrypted", zipOf(with(goodBook(), {"META-INF/encryption.xml", aesOnChapter})), epubMessages::drmProtected},
        {"chapter obfuscated like a font", zipOf(with(goodBook(), {"META-INF/encryption.xml", obfuscatedChapter})),
         epubMessages::drmProtected},
        {"an entry expanding 1000 times", zipOf(with(goodBook(), {"OEBPS/images/zero.png", QByteArray(1 << 20, '\0')})),
         epubMessages::oversized},
        {"many small entries expanding together", zipOf(manySmall), epubMessages::oversized},
        {"3 GB declared", [](const QString& path) {
             // Only 4096 bytes are really stored; the size declared afterwards, 3,000,000,000, is
             // above 2^31 but below 2^32, so the refusal must rest on the declared size alone.
             writeZip(path, with(goodBook(), {"OEBPS/images/zero.png", QByteArray(4096, '\0')}));
             declareEntrySize(path, "OEBPS/images/zero.png", 3000000000u);
         }, epubMessages::oversized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case, so no case sees a file left behind by another.
        const TempFolder folder;
        const QString path = folder.file("book.epub");
        c.make(path);
        EXPECT_EQ(refusalOf(path), c.message);
    }
    // The good book itself reads.
    const TempFolder folder;
    // Without this control, a reader that refused every file would pass every case above.
    writeZip(folder.file("good.epub"), goodBook());
    EXPECT_EQ(readEpub(folder.file("good.epub")).chapters.size(), 1);
}

TEST(EpubHostile, ABombIsRefusedBeforeItIsInflated)
{
    const TempFolder folder;
    const QString path = folder.file("bomb.epub");
    {
        // 64 MiB of zeros in the chapter itself, declared as 3 GB.
        QList<ZipEntry> entries = replaced(goodBook(), "OEBPS/text/a.xhtml", QByteArray(64 << 20, '\0'));
        // The braces free the 64 MiB array before the peak is reset, so the measurement counts
        // only what readEpub allocates.
        writeZip(path, entries);
    }
    // Changes only the size recorded in the archive; the stored data still inflates to the full 64
    // MiB.
    declareEntrySize(path, "OEBPS/text/a.xhtml", 3000000000u);
    resetPeakResident();
    const qint64 before = peakResidentKib();
    EXPECT_EQ(refusalOf(path), epubMessages::oversized);
    // 16 × 1024 KiB is 16 MiB, a quarter of what inflating the entry would take, so the refusal
    // must come before inflation.
    EXPECT_LT(peakResidentKib() - before, 16 * 1024);
}

TEST(EpubHostile, AnEntryIsNeverReadPastItsDeclaredSize)
{
    const TempFolder folder;
    const QString path = folder.file("liar.epub");
    {
        // 48 MiB of text that declares 1 MiB: the ratio looks ordinary, and
        // the read stops at the declared size (the chapter is then cut off
        // mid-element and left out).
        QByteArray chapter = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>";
        // 48 << 20 is 50,331,648 bytes of 'a' inside one paragraph.
        chapter.append(QByteArray(48 << 20, 'a'));
        chapter.append("</p></body></html>");
        QList<ZipEntry> entries = handMadeEpub({{"text/a.xhtml", xhtmlPage("<p>第一章的正文。</p>"), {}},
                                                {"text/big.xhtml", chapter, {}}});
        writeZip(path, entries);
    }
    // Declares 1 MiB for a 48 MiB entry, so the reader's stop must follow the declared size rather
    // than the end of the stream.
    declareEntrySize(path, "OEBPS/text/big.xhtml", 1u << 20);
    resetPeakResident();
    const qint64 before = peakResidentKib();
    const EpubBook book = readEpub(path);
    // 24 MiB is half the real text, so the entry cannot have been read whole.
    EXPECT_LT(peakResidentKib() - before, 24 * 1024);
    ASSERT_EQ(book.chapters.size(), 1);
    // Cut at 1 MiB, the big chapter ends inside its paragraph and is dropped as one skipped
    // chapter while the book itself is kept.
    EXPECT_EQ(book.skippedChapters, 1);
    EXPECT_EQ(book.chapters[0].text, QStringLiteral("第一章的正文。"));
}

TEST(EpubHostile, EntityDeclarationsInAChapterLeaveItOutWithoutExpanding)
{
    // Qt's reader stops the billion laughs by itself, but not one entity
    // of 4,000 characters referenced 20,000 times (160 MB of text from a
    // 60 KB document); nor would it refuse a harmless declaration. Any
    // declaration leaves the chapter out.
    QByteArray quadratic = "<?xml version=\"1.0\"?>\n<!DOCTYPE html [\n<!ENTITY x \"" + QByteArray(4000, 'x') + "\">\n]>\n"
                           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>";
    // 20,000 references to a 4,000-character entity expand to 80,000,000 characters, 160 MB as
    // UTF-16, from a file of about 4,000 + 3 × 20,000 = 64,000 bytes.
    for (int i = 0; i < 20000; ++i) quadratic += "&x;";
    quadratic += "</p></body></html>";
    struct Case {
        const char* what;
        QByteArray chapter;
    };
    // The third case is harmless in size, so the chapter is dropped because a declaration is
    // present, not because of how much it would expand.
    const Case cases[] = {
        {"billion laughs", billionLaughs("html") + "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>&lol9;</p></body></html>"},
        {"quadratic expansion", quadratic},
        {"one small entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE html [<!ENTITY press \"某出版社\">]>\n"
                             "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>&press;</p></body></html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder folder;
        const QString path = folder.file("entities.epub");
        // A good chapter sits beside the hostile one, so one chapter and one skipped show that
        // only the entity chapter was left out.
        writeZip(path, handMadeEpub({{"text/a.xhtml", xhtmlPage("<p>第一章的正文。</p>"), {}},
                                     {"text/entities.xhtml", c.chapter, {}}}));
        resetPeakResident();
        const qint64 before = peakResidentKib();
        const EpubBook book = readEpub(path);
        EXPECT_LT(peakResidentKib() - before, 16 * 1024);
        ASSERT_EQ(book.chapters.size(), 1);
        EXPECT_EQ(book.skippedChapters, 1);
    }
}
