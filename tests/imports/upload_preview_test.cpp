// The preview of picked files: checks in order, duplicates, pages and
// characters of real files, bad input, and the estimate texts.
#include "imports/import_fixture.h"

#include "core/digests.h"
#include "booktext/scanned_pages.h"
#include "imports/upload_preview.h"
#include "support/pdf_fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cmath>

namespace kelvora::test {
namespace {

class UploadPreviewTest : public ImportTest {
protected:
    QList<UploadPreview> inspect(const QStringList& paths) { return await(inspectUploads(paths, *controller)); }

    // A file of `size` zero bytes without writing them (a sparse file).
    QString sized(const QString& name, qint64 size) const
    {
        QFile file(picked.file(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return picked.file(name);
    }
};

TEST_F(UploadPreviewTest, EstimateTexts)
{
    UploadPreview preview;
    preview.characters = 1000000;
    EXPECT_EQ(preview.estimate(), "向量化参考 ¥0.1250–¥1.0000");
    EXPECT_EQ(*preview.upperBound(), 1.0);   // the upper bound is characters ÷ 1,000,000 yuan exactly
    preview.characters = 40;
    EXPECT_EQ(preview.estimate(), "向量化参考 ¥0.000005–¥0.000040");
    preview.characters.reset();
    preview.pages = 12;
    EXPECT_EQ(preview.estimate(), "向量化金额待解析后核实");
    preview.skipReason = UploadPreview::duplicate;
    EXPECT_EQ(preview.estimate(), "已有相同文件，将跳过");
}

TEST_F(UploadPreviewTest, BatchCountsOnlyAddableFiles)
{
    auto make = [](std::optional<qint64> characters, bool skipped) {
        UploadPreview p;
        p.characters = characters;
        if (skipped) p.skipReason = UploadPreview::duplicate;
        return p;
    };
    const UploadBatch mixed = summarize({make(1000000, false), make(std::nullopt, false), make(3000000, true)});
    EXPECT_EQ(mixed.addable, 2);
    EXPECT_EQ(mixed.uncounted, 1);
    EXPECT_DOUBLE_EQ(mixed.knownTotal, 1.0);
    EXPECT_FALSE(mixed.allUnknown());
    EXPECT_TRUE(summarize({make(std::nullopt, false)}).allUnknown());
    EXPECT_TRUE(summarize({make(5, true)}).allUnknown());   // N = 0
}

TEST_F(UploadPreviewTest, RealFilesGetPagesCharactersAndSkipReasons)
{
    const QString pdf = picked.file("伤寒论.pdf");
    writeNumberedPdf(pdf, 3, PdfFont::EmbeddedHei);
    const QString text = pick("论语.txt", QStringLiteral("学而时习之，不亦说乎？😀\nab").toUtf8());
    const QString copy = pick("论语 副本.TXT", QStringLiteral("学而时习之，不亦说乎？😀\nab").toUtf8());
    const QString markdown = pick("notes.md", "# 标题\n");
    const QString word = pick("文稿.docx", "PK");
    const QString missing = picked.file("不存在.pdf");
    const QString empty = pick("空.txt", "");

    const QList<UploadPreview> previews = inspect({pdf, text, copy, markdown, word, missing, empty});
    ASSERT_EQ(previews.size(), 7);
    EXPECT_EQ(previews[0].name, "伤寒论.pdf");
    EXPECT_EQ(previews[0].size, QFileInfo(pdf).size());
    EXPECT_EQ(previews[0].pages, 3);
    EXPECT_EQ(previews[0].characters, std::nullopt);
    EXPECT_TRUE(previews[0].addable());
    EXPECT_EQ(previews[1].characters, 15);   // the emoji is one code point, the line break another
    EXPECT_EQ(previews[1].pages, std::nullopt);
    EXPECT_EQ(previews[2].skipReason, "已有相同文件，将跳过");   // same content earlier in the batch
    EXPECT_EQ(previews[2].characters, std::nullopt);
    EXPECT_EQ(previews[3].characters, 5);
    EXPECT_EQ(previews[4].skipReason, "格式不支持，将跳过");
    EXPECT_EQ(previews[4].size, 2);
    EXPECT_EQ(previews[5].skipReason, "文件无法读取，将跳过");
    EXPECT_EQ(previews[5].size, 0);
    EXPECT_EQ(previews[6].skipReason, "文件须在 1 字节至 150 MB 之间，将跳过");

    // Looking changed nothing: no request, no task, nothing retained.
    EXPECT_TRUE(cloud.server.requests().isEmpty());
    EXPECT_TRUE(store->imports.isEmpty());
    EXPECT_TRUE(QDir(store->bookFiles.directory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// A scanned PDF (pages that are images, no text layer) says it will be
// recognised here and roughly how long that takes; a PDF with text does not.
TEST_F(UploadPreviewTest, AScannedPdfSaysItWillBeRecognisedHereAndHowLong)
{
    const QString scan = picked.file("扫描版.pdf");
    if (!writeImageOnlyPdf(scan, 24)) GTEST_SKIP() << "img2pdf is not installed";
    const QString text = picked.file("文字版.pdf");
    writeNumberedPdf(text, 3, PdfFont::EmbeddedHei);
    const QList<UploadPreview> previews = inspect({scan, text});
    ASSERT_EQ(previews.size(), 2);
    EXPECT_EQ(previews[0].pages, 24);
    EXPECT_EQ(previews[0].scannedPages, 24);
    // 24 pages at this computer's rate, whole minutes rounded up.
    const int minutes = int(std::ceil(24 * secondsPerRecognisedPage() / 60));
    EXPECT_EQ(previews[0].scanNote(), QStringLiteral("扫描版 PDF：将在本机识别文字，约需 %1 分钟").arg(minutes));
    EXPECT_EQ(previews[1].scannedPages, std::nullopt);
    EXPECT_EQ(previews[1].scanNote(), QString());
}

TEST_F(UploadPreviewTest, BadInputStaysUnknownAndIsNeverSent)
{
    // None of these can be counted here; the preview says so ("页数/文字量待核实"),
    // and the cloud's parser decides once the user has confirmed.
    const QString fake = pick("不是PDF.pdf", "这只是一段文字，不是 PDF。");
    const QString locked = picked.file("加密.pdf");
    writeLockedPdf(locked, {QStringLiteral("机密")}, QStringLiteral("secret"));
    const QString whole = picked.file("完整.pdf");
    writeNumberedPdf(whole, 40, PdfFont::EmbeddedHei);
    QByteArray cutBytes = picked.read("完整.pdf");
    cutBytes.truncate(cutBytes.size() / 3);
    const QString cut = pick("截断.pdf", cutBytes);
    const QString legacy = pick("旧编码.txt", QByteArray("\xD1\xA7\xB6\xF8\xCA\xB1\xCF\xB0\xD6\xAE"));   // GBK
    const QString utf16 = pick("utf16.txt", QByteArray("\xFF\xFE\x66\x5B", 4));
    const QString bom = pick("带BOM.txt", QByteArray("\xEF\xBB\xBF") + QStringLiteral("学而").toUtf8());

    const QList<UploadPreview> previews = inspect({fake, locked, cut, legacy, utf16, bom});
    ASSERT_EQ(previews.size(), 6);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(previews[i].name.toStdString());
        EXPECT_TRUE(previews[i].addable());
        EXPECT_EQ(previews[i].characters, std::nullopt);
        EXPECT_EQ(previews[i].estimate(), "向量化金额待解析后核实");
    }
    EXPECT_EQ(previews[0].pages, std::nullopt);
    EXPECT_EQ(previews[1].pages, std::nullopt);   // opened without the password: no pages
    EXPECT_LT(previews[2].pages.value_or(0), 40);  // PDFium may recover a few pages of a cut file, never all
    EXPECT_EQ(previews[5].characters, 2);          // the byte-order mark is no character
    EXPECT_TRUE(cloud.server.requests().isEmpty());
}

TEST_F(UploadPreviewTest, SizeLimitsAreInclusive)
{
    const QString largest = sized("最大.txt", ImportController::largestFile);
    const QString over = sized("超出.txt", ImportController::largestFile + 1);
    const QList<UploadPreview> previews = inspect({largest, over});
    EXPECT_TRUE(previews[0].addable());
    EXPECT_EQ(previews[0].characters, ImportController::largestFile);   // zero bytes are valid UTF-8
    EXPECT_EQ(previews[1].skipReason, "文件须在 1 字节至 150 MB 之间，将跳过");
    EXPECT_EQ(previews[1].size, ImportController::largestFile + 1);
}

TEST_F(UploadPreviewTest, KnownContentOnTheShelfAndInTasksOfThisKnowledgeBase)
{
    const QString onShelf = pick("书架上.txt", "同一本书");
    const QString inTask = pick("任务中.txt", "另一本书");
    const QString otherBase = pick("别的库.txt", "第三本书");
    const QString samePath = pick("同路径.txt", "第四本书");
    Book shelved{"file_x", "书架上", "/elsewhere/x.txt", Book::importedColor, sha256HexOfFile(onShelf), "kb-other"};
    Book byPath{"file_y", "同路径", samePath.toUpper(), Book::importedColor, {}, {}};
    store->books = {shelved, byPath};
    auto here = std::make_shared<ImportTask>(own().value(ConnectionSettings::baseUrl), "kb-1", "/b/1.txt", "任务中");
    here->hash = sha256HexOfFile(inTask);
    auto there = std::make_shared<ImportTask>(own().value(ConnectionSettings::baseUrl), "kb-2", "/b/2.txt", "别的库");
    there->hash = sha256HexOfFile(otherBase);
    store->imports = {here, there};

    const QList<UploadPreview> previews = inspect({onShelf, inTask, otherBase, samePath});
    EXPECT_EQ(previews[0].skipReason, "已有相同文件，将跳过");   // a book's content, whatever its knowledge base
    EXPECT_EQ(previews[1].skipReason, "已有相同文件，将跳过");
    EXPECT_TRUE(previews[2].addable());                          // a task of another knowledge base
    EXPECT_EQ(previews[3].skipReason, "已有相同文件，将跳过");   // a book's path, letter case aside
}

TEST_F(UploadPreviewTest, APathOfALiveTaskOfThisKnowledgeBaseIsADuplicateAsTheAddFindsIt)
{
    const QString inTask = pick("任务中.txt", "一本书");
    const QString failed = pick("失败的.txt", "二本书");
    const QString otherBase = pick("别的库.txt", "三本书");
    const QString baseUrl = own().value(ConnectionSettings::baseUrl);
    auto live = std::make_shared<ImportTask>(baseUrl, "kb-1", inTask.toUpper(), "任务中");
    auto stopped = std::make_shared<ImportTask>(baseUrl, "kb-1", failed, "失败的");
    stopped->stage = QStringLiteral("failed");
    auto there = std::make_shared<ImportTask>(baseUrl, "kb-2", otherBase, "别的库");
    store->imports = {live, stopped, there};

    const QList<UploadPreview> previews = inspect({inTask, failed, otherBase});
    EXPECT_EQ(previews[0].skipReason, "已有相同文件，将跳过");   // letter case aside
    EXPECT_TRUE(previews[1].addable());                          // a failed task holds no path
    EXPECT_TRUE(previews[2].addable());                          // a task of another knowledge base

    // The add refuses the same file for the same reason.
    add({inTask});
    EXPECT_EQ(controller->message(), "任务中.txt：已在书架或任务列表");
    EXPECT_EQ(store->imports.size(), 3);
}

TEST_F(UploadPreviewTest, TheAddTakesThePreviewsDigestOnlyWhileSizeAndTimeAreUnchanged)
{
    const QString grown = pick("变大.txt", "甲乙丙");
    const QString rewritten = pick("同样大小.txt", "子丑寅");
    const QList<UploadPreview> previews = inspect({grown, rewritten});
    ASSERT_TRUE(previews[0].addable());
    ASSERT_TRUE(previews[1].addable());

    // One file grows; the other gets other bytes of the same size under the
    // time it had when the preview hashed it.
    pick("变大.txt", "甲乙丙丁");
    pick("同样大小.txt", "卯辰巳");
    QFile same(rewritten);
    ASSERT_TRUE(same.open(QIODevice::ReadWrite));
    ASSERT_TRUE(same.setFileTime(QDateTime::fromMSecsSinceEpoch(previews[1].modifiedMs), QFileDevice::FileModificationTime));
    same.close();

    await(controller->addPaths({grown, rewritten}, earlierDigests(previews)));
    // The grown file was hashed again and added with its new content.
    ASSERT_EQ(store->imports.size(), 1);
    EXPECT_EQ(store->imports[0]->hash, sha256HexOfFile(grown));
    // The other was taken at the preview's digest, which the copy no longer
    // has: the keeper refuses it.
    EXPECT_EQ(controller->message(), "原书内容已改变，请重新选择文件。");
}

TEST_F(UploadPreviewTest, Utf8CountingRules)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<qint64> count;
    };
    const QByteArray longAscii(3 * 1024 * 1024 + 5, 'a');
    QByteArray acrossChunks(1024 * 1024 - 1, 'a');
    acrossChunks += QStringLiteral("学").toUtf8();   // three bytes across the 1 MiB read boundary
    const std::vector<Case> cases = {
        {"ascii", "hello", 5},
        {"long ascii", longAscii, longAscii.size()},
        {"chinese and emoji", QStringLiteral("学😀").toUtf8(), 2},
        {"character across a read boundary", acrossChunks, 1024 * 1024},
        {"bom only", "\xEF\xBB\xBF", 0},
        {"overlong slash", "\xC0\xAF", std::nullopt},
        {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
        {"surrogate", "\xED\xA0\x80", std::nullopt},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"cut at the end", QByteArray("ab\xE5\xAD", 4), std::nullopt},
        {"stray continuation", "a\x80", std::nullopt},
        {"latin-1", "caf\xE9", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = pick(QStringLiteral("case.txt"), c.bytes);
        EXPECT_EQ(utf8Characters(path), c.count);
    }
    EXPECT_EQ(utf8Characters(picked.file("none.txt")), std::nullopt);
}

TEST_F(UploadPreviewTest, FileRemovedAfterThePreviewIsReportedAndNotSent)
{
    const QString book = pick("消失.txt", "很快就不在了");
    const QList<UploadPreview> previews = inspect({book});
    ASSERT_TRUE(previews[0].addable());
    ASSERT_TRUE(QFile::remove(book));
    add({book});
    EXPECT_EQ(controller->message(), "消失.txt：文件不存在");
    EXPECT_TRUE(store->imports.isEmpty());
    EXPECT_TRUE(cloud.server.requests().isEmpty());
}

} // namespace
} // namespace kelvora::test
