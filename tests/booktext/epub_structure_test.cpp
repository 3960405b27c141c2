// How a content document becomes text and Markdown, and how the spine,
// titles, images and references inside the archive are resolved.
#include "booktext/epub_book.h"
#include "epub_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

TEST(EpubStructure, RubyTablesListsAndBreaksAsTextAndMarkdown)
{
    const TempFolder folder;
    const QByteArray body =
        "<h1>第一回 宴桃园</h1>\n"
        "<p><ruby>滚<rp>(</rp><rt>gǔn</rt><rp>)</rp>滚</ruby>长江东逝水，\n浪花淘尽英雄。</p>\n"
        "<p>是非成败转头空。<br/>\n青山依旧在。</p>\n"
        "<h2>人物</h2>\n"
        "<ul><li>刘备</li><li><p>关羽</p></li><li>张飞 <em>翼德</em></li></ul>\n"
        "<table><thead><tr><th>姓名</th><th>字</th></tr></thead>\n"
        "<tbody><tr><td>刘备</td><td>玄德</td></tr><tr><td><p>关羽</p></td><td>云长</td></tr></tbody></table>\n"
        "<p>Words &amp; <b>more</b>&nbsp;words&mdash;end</p>\n"
        "<script>var hidden = 1;</script>";
    const QString epub = folder.file("book.epub");
    // The third field is empty, so the chapter has no navigation title and takes its first
    // heading.
    writeZip(epub, handMadeEpub({{"text/one.xhtml", xhtmlPage(body), {}}}));

    const EpubBook book = readEpub(epub);
    ASSERT_EQ(book.chapters.size(), 1);
    const EpubChapter& chapter = book.chapters[0];
    EXPECT_EQ(chapter.title, QStringLiteral("第一回 宴桃园"));   // no navigation: the first heading
    EXPECT_EQ(chapter.href, QStringLiteral("OEBPS/text/one.xhtml"));
    // Ruby keeps its base text and drops rt and rp (滚 + 滚); a newline inside a paragraph joins
    // with no space; br keeps a line break; table cells are joined by tabs; &nbsp; stays U+00A0;
    // script text is dropped; there is no trailing newline.
    EXPECT_EQ(chapter.text,
              QStringLiteral("第一回 宴桃园\n"
                             "滚滚长江东逝水，浪花淘尽英雄。\n"
                             "是非成败转头空。\n青山依旧在。\n"
                             "人物\n刘备\n关羽\n张飞 翼德\n"
                             "姓名\t字\n刘备\t玄德\n关羽\t云长\n"
                             "Words & more\u00A0words\u2014end"));
    // Blocks are separated by blank lines, br becomes a backslash hard break, em and b leave no
    // markers, the table gains a "---" separator row, and the text ends with a newline.
    EXPECT_EQ(chapter.markdown,
              QStringLiteral("# 第一回 宴桃园\n"
                             "\n滚滚长江东逝水，浪花淘尽英雄。\n"
                             "\n是非成败转头空。\\\n青山依旧在。\n"
                             "\n## 人物\n"
                             "\n- 刘备\n- 关羽\n- 张飞 翼德\n"
                             "\n| 姓名 | 字 |\n| --- | --- |\n| 刘备 | 玄德 |\n| 关羽 | 云长 |\n"
                             "\nWords & more\u00A0words\u2014end\n"));
    // With one chapter, the book's Markdown adds nothing around it.
    EXPECT_EQ(book.bookMarkdown(), chapter.markdown);
}

TEST(EpubStructure, TitlesImagesAndSkippedSpineItems)
{
    const TempFolder folder;
    // Fifteen bytes that are no decodable image, so the image list depends on the entry being in
    // the archive, not on decoding it.
    const QByteArray picture("\x89PNG not really", 15);
    // The first chapter's img src encodes a space as %20 and must resolve to "p 1.png"; none.png
    // is absent; the svg image names the same file, and the expected list holds it once.
    QList<ZipEntry> entries = handMadeEpub(
        {
            {"text/a.xhtml", xhtmlPage("<h2>小标题</h2><p>甲<img src=\"../images/p%201.png\"/><img src=\"../images/none.png\"/></p>"
                                       "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                                       "<image xlink:href=\"../images/p%201.png\"/></svg>"),
             QStringLiteral("导航里的标题")},
            {"text/missing.xhtml", {}, {}},                                   // in the spine, not in the archive
            {"text/b.xhtml", xhtmlPage("<p>没有标题的一章。</p>"), {}},
            {"../../escape.xhtml", {}, {}},                                   // leaves the archive's root
            {"text/broken.xhtml", "<html><body><p>未闭合</body></html>", {}},  // not well-formed
            {"text/link.xhtml", {}, {}},                                      // a symbolic link entry
            {"text/a%5Cb.xhtml", {}, {}},                                     // an entry named with a backslash
            {"/abs.xhtml", {}, {}},                                           // an absolute entry name
            {"../up.xhtml", {}, {}},                                          // an entry named with ".."
        });
    // The literal backslash name that the spine's a%5Cb.xhtml decodes to.
    entries.append({QStringLiteral("OEBPS/text/a\\b.xhtml"), xhtmlPage("<p>反斜杠</p>")});
    entries.append({QStringLiteral("/abs.xhtml"), xhtmlPage("<p>绝对路径</p>")});
    entries.append({QStringLiteral("OEBPS/../up.xhtml"), xhtmlPage("<p>上一层</p>")});
    entries.append({QStringLiteral("OEBPS/images/p 1.png"), picture});
    // The fourth field marks the entry as a symbolic link, here to /etc/passwd.
    entries.append({QStringLiteral("OEBPS/text/link.xhtml"), "/etc/passwd", false, true});
    // From OEBPS, "../../escape.xhtml" goes one level above the root; this real entry at the root
    // would be found by a reader that stopped ".." at the root.
    entries.append({QStringLiteral("escape.xhtml"), xhtmlPage("<p>根目录外</p>")});
    const QString epub = folder.file("book.epub");
    writeZip(epub, entries);

    const EpubBook book = readEpub(epub);
    ASSERT_EQ(book.chapters.size(), 2);
    // 7 = missing, escape, broken, link, backslash, absolute and "..": all nine spine items except
    // a and b.
    EXPECT_EQ(book.skippedChapters, 7);
    EXPECT_EQ(book.chapters[0].title, QStringLiteral("导航里的标题"));
    EXPECT_EQ(book.chapters[0].images, QStringList{QStringLiteral("OEBPS/images/p 1.png")});
    // The fallback title counts chapters read, not spine items: b is third in the spine but second
    // read, so 第 2 章.
    EXPECT_EQ(book.chapters[1].title, QStringLiteral("第 2 章"));
    EXPECT_EQ(book.chapters[1].text, QStringLiteral("没有标题的一章。"));
    EXPECT_EQ(book.chapters[1].markdown, QStringLiteral("# 第 2 章\n\n没有标题的一章。\n"));
    // Only a has a navigation title, so the table of contents holds one entry.
    ASSERT_EQ(book.toc.size(), 1);
    EXPECT_EQ(book.toc[0].chapter, 0);
    EXPECT_EQ(book.metadata.title, QStringLiteral("测试之书"));
    EXPECT_EQ(book.metadata.identifier, QStringLiteral("urn:uuid:0b0e7a4c-5b7f-4f57-9d0c-0f3c2f0a6d11"));
}

TEST(EpubStructure, ObfuscatedFontsAreNoProtection)
{
    const TempFolder folder;
    // The second argument adds a manifest item for the font.
    QList<ZipEntry> entries = handMadeEpub({{"text/a.xhtml", xhtmlPage("<p>正文照常可读。</p>"), {}}},
                                           "<item id=\"font\" href=\"fonts/kai.otf\" media-type=\"font/otf\"/>\n");
    entries.append({QStringLiteral("OEBPS/fonts/kai.otf"), QByteArray(4096, '\x5a')});
    // Both algorithms apply to the font only, not to any chapter, so the chapter reads as usual.
    entries.append({QStringLiteral("META-INF/encryption.xml"),
                    "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                    "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">"
                    "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
                    "<enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/kai.otf\"/></enc:CipherData></enc:EncryptedData>"
                    "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"http://ns.adobe.com/pdf/enc#RC\"/>"
                    "<enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/kai.otf\"/></enc:CipherData></enc:EncryptedData>"
                    "</encryption>"});
    const QString epub = folder.file("book.epub");
    writeZip(epub, entries);
    const EpubBook book = readEpub(epub);
    ASSERT_EQ(book.chapters.size(), 1);
    EXPECT_EQ(book.chapters[0].text, QStringLiteral("正文照常可读。"));
}

TEST(EpubStructure, StopsBetweenChaptersWhenNoLongerWanted)
{
    const TempFolder folder;
    const QString epub = folder.file("book.epub");
    writeZip(epub, handMadeEpub({{"a.xhtml", xhtmlPage("<p>一</p>"), {}},
                                 {"b.xhtml", xhtmlPage("<p>二</p>"), {}},
                                 {"c.xhtml", xhtmlPage("<p>三</p>"), {}}}));
    int asked = 0;
    EpubReadOptions options;
    // Calls 1 and 2 return true and call 3 returns false; two chapters read and complete false
    // show that the read stops at the third query.
    options.stillWanted = [&] { return ++asked <= 2; };
    const EpubBook book = readEpub(epub, options);
    EXPECT_FALSE(book.complete);
    EXPECT_EQ(book.chapters.size(), 2);
}
