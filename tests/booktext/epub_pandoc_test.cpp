// EPUB 2 and EPUB 3 books made by pandoc at test time from Debian's Chinese
// manual pages (manpages-zh) and Tang poems (fortunes-zh).
#include "booktext/epub_book.h"
#include "epub_fixtures.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Pairs a manual page with the heading its chapter is expected to carry.
struct ManualChapter {
    QString page;        // "ls"
    QString heading;     // "ls - 列出目录内容", from the page's own 名称 section
};

// Throws instead of skipping when the page is absent, so a missing package shows as a failure with
// its reason; only pandoc's absence is a skip.
QString manualSource(const TempFolder& folder, const QString& page)
{
    const QString gz = QStringLiteral("/usr/share/man/zh_CN/man1/%1.1.gz").arg(page);
    if (!QFileInfo(gz).isFile()) throw std::runtime_error("manpages-zh is not installed");
    // Works on a copy so that gunzip -f replaces the copy in the temporary folder and the
    // installed page is left as it is.
    QFile::copy(gz, folder.file(page + ".1.gz"));
    runEpubTool("gunzip", {"-f", folder.file(page + ".1.gz")});
    return folder.file(page + ".1");
}

// The line under ".SH 名称", as the page reads: "ls \- 列出目录内容" → "ls - 列出目录内容".
QString manualName(const QString& source)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // i + 1 < size guarantees the line after a heading exists; a heading on the last line, or none
    // at all, yields an empty string, which the test asserts against.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        // Only the first 名称 section counts; roff writes a hyphen as "\-", which is turned into a
        // plain one.
        if (lines[i].trimmed() == QStringLiteral(".SH 名称")) return QString(lines[i + 1]).replace("\\-", "-").trimmed();
    }
    return {};
}

struct Poem {
    QString title;
    QString author;
    QStringList lines;
};

// The first poems of fortunes-zh's Tang collection: UTF-8 with terminal
// colour codes around the title and author, poems separated by "%".
QList<Poem> tangPoems(int count)
{
    QFile file(QStringLiteral("/usr/share/games/fortunes/tang300"));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("fortunes-zh is not installed");
    QString text = QString::fromUtf8(file.readAll());
    // Strips escape sequences of the form ESC [ digits-and-semicolons m, so that title lines begin
    // with 《 and can be recognised below.
    text.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*m")));
    QList<Poem> poems;
    // Poems are split at lines holding only "%"; SkipEmptyParts drops empty blocks, such as those
    // around a leading separator.
    for (const QString& block : text.split(QRegularExpression(QStringLiteral("\n%\n")), Qt::SkipEmptyParts)) {
        Poem poem;
        for (const QString& raw : block.split('\n', Qt::SkipEmptyParts)) {
            const QString line = raw.trimmed();
            // mid(1, size − 2) drops the first and last character: for 《春晓》, size 4 gives mid(1,
            // 2), 春晓. The author line is kept whole, prefix included, because the test looks for
            // it verbatim.
            if (line.startsWith(QStringLiteral("《"))) poem.title = line.mid(1, line.size() - 2);
            else if (line.startsWith(QStringLiteral("作者："))) poem.author = line;
            else if (!line.isEmpty()) poem.lines.append(line);
        }
        // Blocks with no title or no verse are skipped and do not count toward the number asked
        // for.
        if (!poem.title.isEmpty() && !poem.lines.isEmpty()) poems.append(poem);
        // Stops at count; a shorter file returns fewer poems, which the test's ASSERT_EQ catches.
        if (poems.size() == count) break;
    }
    return poems;
}

bool pandocMissing()
{
    // Only checks that pandoc is on the PATH; a pandoc that fails later is reported by the tool
    // call.
    return QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty();
}

} // namespace

TEST(EpubFromPandoc, Epub3OfChineseManualPages)
{
    // Only pandoc's absence skips the test; a missing manual page still fails it, through the
    // exception thrown by manualSource.
    if (pandocMissing()) GTEST_SKIP() << "pandoc is not installed";
    const TempFolder folder;
    const QStringList pages = {"ls", "cp", "mkdir"};
    QList<ManualChapter> chapters;
    QByteArray markdown;
    // Each page becomes a level-one heading with its converted text shifted one level down, which
    // is why its own sections later appear as "## 描述".
    for (const QString& page : pages) {
        const QString source = manualSource(folder, page);
        const ManualChapter chapter{page, manualName(source)};
        ASSERT_FALSE(chapter.heading.isEmpty()) << page.toStdString();
        chapters.append(chapter);
        markdown += "# " + chapter.heading.toUtf8() + "\n\n"
            + runEpubTool("pandoc", {"-f", "man", "-t", "markdown", "--shift-heading-level-by=1", source}) + "\n\n";
    }
    folder.write("manual.md", markdown);
    const QString epub = folder.file("manual.epub");
    // Every metadata field given here is checked against the read book below.
    runEpubTool("pandoc", {"-f", "markdown", "-t", "epub3", "-o", epub, "--metadata", "title=常用命令手册",
                           "--metadata", "author=Debian 中文手册页项目", "--metadata", "publisher=自由软件出版",
                           "--metadata", "date=2022-09-01", "--metadata", "lang=zh-CN",
                           "--metadata", "identifier=urn:uuid:6f2d3c1e-9a57-4c1b-8f1e-2a4b5c6d7e8f", folder.file("manual.md")});

    const EpubBook book = readEpub(epub);
    EXPECT_EQ(book.version, 3);
    EXPECT_EQ(book.metadata.title, QStringLiteral("常用命令手册"));
    EXPECT_EQ(book.metadata.creators, QStringList{QStringLiteral("Debian 中文手册页项目")});
    EXPECT_EQ(book.metadata.publisher, QStringLiteral("自由软件出版"));
    EXPECT_EQ(book.metadata.date, QStringLiteral("2022-09-01"));
    EXPECT_EQ(book.metadata.language, QStringLiteral("zh-CN"));
    EXPECT_EQ(book.metadata.identifier, QStringLiteral("urn:uuid:6f2d3c1e-9a57-4c1b-8f1e-2a4b5c6d7e8f"));
    EXPECT_EQ(book.skippedChapters, 0);

    // pandoc puts a title page first, then one chapter per top heading.
    ASSERT_EQ(book.chapters.size(), chapters.size() + 1);
    // Chapter 0 is pandoc's title page, titled with the book title; the manual pages begin at
    // index 1.
    EXPECT_EQ(book.chapters[0].title, QStringLiteral("常用命令手册"));
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        SCOPED_TRACE(chapters[i].page.toStdString());
        const EpubChapter& chapter = book.chapters[i + 1];
        EXPECT_EQ(chapter.title, chapters[i].heading);
        // The chapter's Markdown starts with its own title as a level-one heading.
        EXPECT_TRUE(chapter.markdown.startsWith("# " + chapters[i].heading + "\n"));
        EXPECT_TRUE(chapter.href.endsWith(".xhtml"));
        // The page's own 名称 line is a paragraph of the chapter.
        EXPECT_TRUE(chapter.text.split('\n').contains(chapters[i].heading));
    }

    // A sentence of the ls page, verbatim in the text and the Markdown, on a line of its own.
    const QString sentence = QStringLiteral("必选参数对长短选项同时适用。");
    QFile lsSource(folder.file("ls.1"));
    ASSERT_TRUE(lsSource.open(QIODevice::ReadOnly));
    // Confirms that the sentence really is in the installed page, so a change of wording there
    // fails here instead of looking like a reader fault.
    ASSERT_TRUE(QString::fromUtf8(lsSource.readAll()).contains(sentence));
    EXPECT_TRUE(book.chapters[1].text.split('\n').contains(sentence));
    EXPECT_TRUE(book.chapters[1].markdown.split('\n').contains(sentence));
    EXPECT_TRUE(book.bookMarkdown().contains(sentence));
    // ls, the first page, must come before mkdir, the third, in the joined Markdown.
    EXPECT_TRUE(book.bookMarkdown().indexOf("# " + chapters[0].heading) < book.bookMarkdown().indexOf("# " + chapters[2].heading));
    // Section headings stay headings, one level under the chapter's.
    EXPECT_TRUE(book.chapters[1].markdown.split('\n').contains(QStringLiteral("## 描述")));

    // The table of contents: the chapters and their sections, each at its
    // own chapter and anchor.
    QList<int> chaptersOfTopEntries;
    // Top-level entries record their chapter index; every entry, section or chapter, must carry an
    // anchor fragment.
    for (const EpubTocEntry& entry : book.toc) {
        if (entry.depth == 0) chaptersOfTopEntries.append(entry.chapter);
        if (entry.title == QStringLiteral("描述")) {
            EXPECT_EQ(entry.depth, 1);
        }
        EXPECT_FALSE(entry.fragment.isEmpty()) << entry.title.toStdString();
    }
    // {1, 2, 3}: the title page, chapter 0, is not a top entry, and each page's top entry points
    // at its own chapter.
    EXPECT_EQ(chaptersOfTopEntries, (QList<int>{1, 2, 3}));
    // The cp heading must lead to chapter 2, counting the title page as 0.
    const auto named = std::find_if(book.toc.begin(), book.toc.end(), [&](const EpubTocEntry& entry) {
        return entry.title == chapters[1].heading;
    });
    ASSERT_NE(named, book.toc.end());
    EXPECT_EQ(named->chapter, 2);

    const EpubSummary summary = inspectEpub(epub);
    // 4 is the three pages plus the title page; the summary's character count must agree with the
    // full read.
    EXPECT_EQ(summary.chapterCount, 4);
    EXPECT_EQ(summary.characterCount, book.characterCount());
    EXPECT_GT(summary.characterCount, 3000);
    EXPECT_EQ(summary.metadata.title, book.metadata.title);
}

TEST(EpubFromPandoc, Epub2OfTangPoems)
{
    if (pandocMissing()) GTEST_SKIP() << "pandoc is not installed";
    const TempFolder folder;
    const QList<Poem> poems = tangPoems(3);
    ASSERT_EQ(poems.size(), 3);
    QByteArray markdown;
    for (const Poem& poem : poems) {
        // The author goes in as a paragraph of its own, and each verse line as a Markdown line
        // block ("| "), which keeps the line breaks.
        markdown += "# " + poem.title.toUtf8() + "\n\n" + poem.author.toUtf8() + "\n\n";
        for (const QString& line : poem.lines) markdown += "| " + line.toUtf8() + "\n";
        markdown += "\n";
    }
    folder.write("poems.md", markdown);
    const QString epub = folder.file("poems.epub");
    runEpubTool("pandoc", {"-f", "markdown", "-t", "epub2", "-o", epub, "--metadata", "title=唐诗三百首（选）",
                           "--metadata", "author=蘅塘退士", "--metadata", "lang=zh-CN", folder.file("poems.md")});

    const EpubBook book = readEpub(epub);
    EXPECT_EQ(book.version, 2);
    EXPECT_EQ(book.metadata.title, QStringLiteral("唐诗三百首（选）"));
    EXPECT_EQ(book.metadata.creators, QStringList{QStringLiteral("蘅塘退士")});
    // Again one title page, then one chapter per poem.
    ASSERT_EQ(book.chapters.size(), poems.size() + 1);
    for (qsizetype i = 0; i < poems.size(); ++i) {
        SCOPED_TRACE(poems[i].title.toStdString());
        const EpubChapter& chapter = book.chapters[i + 1];
        // Titles come from the NCX (there is no navigation document in EPUB 2).
        EXPECT_EQ(chapter.title, poems[i].title);
        const QStringList lines = chapter.text.split('\n');
        EXPECT_TRUE(lines.contains(poems[i].author));
        // Each verse line on its own line, verbatim, in order.
        const qsizetype first = lines.indexOf(poems[i].lines.first());
        ASSERT_GE(first, 0);
        EXPECT_EQ(lines.mid(first, poems[i].lines.size()), poems[i].lines);
        EXPECT_TRUE(chapter.markdown.contains(poems[i].lines.first()));
    }
    // A fixed verse of the first poem, so a change in which poem comes first shows up here.
    EXPECT_TRUE(book.chapters[1].text.contains(QStringLiteral("兰叶春葳蕤，桂华秋皎洁。")));
    // The NCX gives one entry per chapter, title page included, and entry i points at chapter i.
    ASSERT_EQ(book.toc.size(), poems.size() + 1);
    for (qsizetype i = 0; i < book.toc.size(); ++i) EXPECT_EQ(book.toc[i].chapter, int(i));
    EXPECT_EQ(book.toc[1].title, poems[0].title);
}
