// EPUB books through import: made by pandoc from Debian's Chinese manual
// pages, or by hand with libzip; previewed, refused when damaged or
// protected, uploaded as their Markdown while the shelf keeps the EPUB.
#include "imports/import_fixture.h"

#include "booktext/epub_book.h"
#include "booktext/epub_fixtures.h"
#include "core/digests.h"
#include "imports/epub_upload.h"
#include "imports/upload_preview.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace kelvora::test {
namespace {

// A sentence from the description section of the ls(1) page, used to check that the manual's text
// reaches the Markdown.
const QString manualSentence = QStringLiteral("必选参数对长短选项同时适用。");   // ls(1), 描述

// An encryption manifest that marks OEBPS/text/a.xhtml as AES-128-CBC encrypted; the DRM case
// expects the book to be refused with the DRM message.
const QByteArray drmOnFirstChapter =
    "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">"
    "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
    "<enc:CipherData><enc:CipherReference URI=\"OEBPS/text/a.xhtml\"/></enc:CipherData></enc:EncryptedData></encryption>";

// The pandoc-made cases skip rather than fail when pandoc is not on the path.
bool withoutPandoc() { return QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty(); }

// Points the system's temporary folder (where upload texts are made) at a
// folder of the test's own while it lives.
class TemporaryFolderSwap {
public:
    // Whether TMPDIR was set is kept apart from its value, so the destructor can unset it again
    // rather than leave it set to an empty string.
    explicit TemporaryFolderSwap(const QString& folder) : m_saved(qgetenv("TMPDIR")), m_had(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", folder.toLocal8Bit());
    }
    ~TemporaryFolderSwap()
    {
        if (m_had) qputenv("TMPDIR", m_saved);
        else qunsetenv("TMPDIR");
    }

private:
    QByteArray m_saved;
    bool m_had;
};

class EpubImportTest : public ImportTest {
protected:
    // An EPUB 3 of the manual pages `pages`, made by pandoc in the picked folder.
    QString manualEpub(const QString& name, const QStringList& pages) const
    {
        // pandoc reads the listed roff pages as man input and writes them all as one EPUB 3 book.
        QStringList arguments{"-f", "man", "-t", "epub3", "-o", picked.file(name)};
        for (const QString& page : pages) {
            const QString gz = QStringLiteral("/usr/share/man/zh_CN/man1/%1.1.gz").arg(page);
            // The runtime_error ends the test as a failure naming the missing package.
            if (!QFileInfo(gz).isFile()) throw std::runtime_error("manpages-zh is not installed");
            // Each page is copied and then gunzipped inside the test's own sources folder; -f lets
            // gunzip overwrite an earlier copy.
            QFile::copy(gz, sources.file(page + ".1.gz"));
            runEpubTool("gunzip", {"-f", sources.file(page + ".1.gz")});
            arguments << sources.file(page + ".1");
        }
        runEpubTool("pandoc", arguments);
        return picked.file(name);
    }

    // A small hand-made EPUB (title 测试之书) in the picked folder.
    QString handEpub(const QString& name, const QByteArray& body, const QByteArray& encryption = {}) const
    {
        // One chapter is written; the encryption manifest is added only when one is given.
        QList<ZipEntry> entries = handMadeEpub({{"text/a.xhtml", xhtmlPage(body), QStringLiteral("第一章")}});
        if (!encryption.isEmpty()) entries.append({QStringLiteral("META-INF/encryption.xml"), encryption});
        writeZip(picked.file(name), entries);
        return picked.file(name);
    }

    QList<UploadPreview> inspect(const QStringList& paths) { return await(inspectUploads(paths, *controller)); }

    // Each retained book copy appears as a folder of its own under the book folder, so counting
    // folders counts copies.
    QStringList retainedCopies() const
    {
        return QDir(store->bookFiles.directory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Holds the decompressed manual pages that pandoc reads.
    TempFolder sources;
};

TEST_F(EpubImportTest, UploadIsTheBooksMarkdownWhileTheShelfKeepsTheEpub)
{
    if (withoutPandoc()) GTEST_SKIP() << "pandoc is not installed";
    // Upload texts are made under this folder, so afterwards the test can see that none was left
    // behind.
    const TempFolder uploadTexts;
    const TemporaryFolderSwap swap(uploadTexts.path());
    const QString epub = manualEpub(QStringLiteral("常用命令.epub"), {"ls", "mkdir"});
    // The reader's own Markdown for the book is the reference the uploaded bytes must equal.
    const EpubBook read = readEpub(epub);
    const QByteArray markdown = read.bookMarkdown().toUtf8();
    ASSERT_TRUE(QString::fromUtf8(markdown).contains(manualSentence));

    add({epub});
    // An empty message means the add was accepted, with nothing refused.
    EXPECT_EQ(controller->message(), "");
    settle();

    const auto t = task();
    ASSERT_EQ(t->stage, "ready") << t->error.toStdString();
    // The identity is the EPUB's: its digest, its copy in the book folder.
    EXPECT_EQ(t->hash, sha256HexOfFile(epub));
    EXPECT_TRUE(t->path.startsWith(store->bookFiles.directory()));
    EXPECT_TRUE(t->path.endsWith(QLatin1String(".epub")));
    EXPECT_EQ(sha256HexOfFile(t->path), t->hash);
    ASSERT_EQ(store->books.size(), 1);
    EXPECT_EQ(store->books[0].fingerprint, t->hash);
    EXPECT_EQ(store->books[0].path, t->path);
    EXPECT_EQ(store->books[0].title, QStringLiteral("常用命令"));

    // The provider was sent the Markdown, under a Markdown name, whole.
    EXPECT_EQ(t->cloudName, QStringLiteral("folvane-%1-%2.md").arg(t->id, t->hash));
    ASSERT_EQ(cloud.knowledge.leases.size(), 1);
    const FakeKnowledgeBase::Lease lease = cloud.knowledge.leases.first();
    EXPECT_EQ(lease.fileName, t->cloudName);
    EXPECT_EQ(lease.size, markdown.size());
    // The lease's MD5 is compared as Base64 and its SHA-256 as hex, both over the Markdown bytes.
    EXPECT_EQ(lease.md5, QString::fromLatin1(QCryptographicHash::hash(markdown, QCryptographicHash::Md5).toBase64()));
    EXPECT_TRUE(lease.uploaded);
    EXPECT_EQ(lease.sha256, QString::fromLatin1(QCryptographicHash::hash(markdown, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(t->md5, lease.md5);
    // That text holds the page's sentence and every chapter's heading, in spine order.
    const QString sent = QString::fromUtf8(markdown);
    // Each heading is searched from where the previous one was found, so headings out of spine
    // order fail. std::max keeps the start from falling back to -1 after a miss.
    qsizetype from = 0;
    for (const EpubChapter& chapter : read.chapters) {
        const qsizetype at = sent.indexOf(QStringLiteral("# ") + chapter.title, from);
        EXPECT_GE(at, from) << chapter.title.toStdString();
        from = std::max(from, at);
    }
    // With at least two chapters the order check above compares something.
    EXPECT_GE(read.chapters.size(), 2);
    // Progress is told against the EPUB's size; the made text is gone.
    EXPECT_EQ(t->sentBytes, t->size);
    EXPECT_EQ(t->size, QFileInfo(epub).size());
    // An empty upload-text folder shows the made Markdown was deleted once sent.
    EXPECT_TRUE(uploadTexts.entries({}).isEmpty()) << uploadTexts.entries({}).join(' ').toStdString();
}

TEST_F(EpubImportTest, PreviewCountsChaptersAndCharactersAsTheReaderDoes)
{
    if (withoutPandoc()) GTEST_SKIP() << "pandoc is not installed";
    const QString epub = manualEpub(QStringLiteral("手册.epub"), {"ls", "cp"});
    const EpubSummary summary = inspectEpub(epub);
    // More than a thousand characters means pandoc wrote real manual text rather than an empty
    // book.
    ASSERT_GT(summary.characterCount, 1000);

    const QList<UploadPreview> previews = inspect({epub});
    ASSERT_EQ(previews.size(), 1);
    const UploadPreview& preview = previews[0];
    ASSERT_TRUE(preview.addable()) << preview.skipReason->toStdString();
    EXPECT_EQ(preview.chapters, summary.chapterCount);
    EXPECT_EQ(preview.characters, summary.characterCount);
    // An EPUB preview counts chapters and characters and leaves pages unset.
    EXPECT_FALSE(preview.pages.has_value());
    EXPECT_EQ(preview.skippedChapters, 0);
    EXPECT_EQ(preview.skippedChaptersNote(), "");
    EXPECT_EQ(preview.digest, sha256HexOfFile(epub));
    // The upper bound is characters over one million: for example 2,500,000 characters give 2.5.
    EXPECT_EQ(preview.upperBound(), static_cast<double>(summary.characterCount) / 1000000);
    EXPECT_TRUE(preview.estimate().startsWith(QStringLiteral("向量化参考 ")));
    EXPECT_EQ(summarize(previews).uncounted, 0);
}

TEST_F(EpubImportTest, PreviewTellsOfChaptersThatCannotBeRead)
{
    // The second spine item has no entry in the archive.
    writeZip(picked.file("缺章.epub"), handMadeEpub({{"text/a.xhtml", xhtmlPage("<p>第一章的正文。</p>"), QStringLiteral("第一章")},
                                                     {"text/b.xhtml", {}, {}},
                                                     {"text/c.xhtml", {}, {}}}));
    const QList<UploadPreview> previews = inspect({picked.file("缺章.epub")});
    ASSERT_TRUE(previews[0].addable());
    EXPECT_EQ(previews[0].chapters, 1);
    // The character count matches the reader's count for the readable chapter and holds at least
    // its sentence.
    EXPECT_EQ(previews[0].characters, inspectEpub(picked.file("缺章.epub")).characterCount);
    EXPECT_GE(previews[0].characters, QStringLiteral("第一章的正文。").size());
    EXPECT_EQ(previews[0].skippedChapters, 2);
    EXPECT_EQ(previews[0].skippedChaptersNote(), QStringLiteral("有 2 章无法读取，将跳过"));
}

TEST_F(EpubImportTest, DamagedOrProtectedEpubIsRefusedBeforeAnythingIsCopiedOrSent)
{
    struct Case {
        const char* name;
        QString path;
        QString message;
    };
    // The protected package and a text file named .epub each must be refused with their own
    // message.
    const QList<Case> cases{
        {"drm", handEpub(QStringLiteral("加密.epub"), "<p>受保护的正文。</p>", drmOnFirstChapter),
         QStringLiteral("此 EPUB 受版权保护（DRM），无法导入。")},
        {"not an epub", pick(QStringLiteral("假书.epub"), "这只是一段文字，不是压缩包。"),
         QStringLiteral("无法读取此 EPUB：文件已损坏或不是 EPUB。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<UploadPreview> previews = inspect({c.path});
        EXPECT_EQ(previews[0].skipReason, c.message);
        // Refused files contribute no digest to the earlier-digest set.
        EXPECT_EQ(earlierDigests(previews).size(), 0);

        // The add checks again, whatever the preview said.
        add({c.path});
        // The add's message is the picked file's name, a full-width colon, then the same reason
        // the preview gave.
        EXPECT_EQ(controller->message(), ImportController::pickedName(c.path) + QStringLiteral("：") + c.message);
        settle();
        // Nothing is recorded, copied, left in temporaries or sent to the knowledge base.
        EXPECT_TRUE(store->imports.isEmpty());
        EXPECT_TRUE(store->books.isEmpty());
        EXPECT_TRUE(retainedCopies().isEmpty());
        EXPECT_TRUE(temporaries().isEmpty());
        EXPECT_TRUE(cloud.knowledge.leases.isEmpty());
        EXPECT_TRUE(cloud.knowledge.files.isEmpty());
    }
}

TEST_F(EpubImportTest, TheSameEpubTwiceIsADuplicateByItsDigest)
{
    const QString first = handEpub(QStringLiteral("一.epub"), "<p>同一本书的正文。</p>");
    const QString again = picked.file(QStringLiteral("二.epub"));
    // A byte-for-byte copy under another name has the same digest.
    ASSERT_TRUE(QFile::copy(first, again));

    const QList<UploadPreview> previews = inspect({first, again});
    EXPECT_TRUE(previews[0].addable());
    // Within one batch the first file is addable and the later copy is the duplicate.
    EXPECT_EQ(previews[1].skipReason, UploadPreview::duplicate);

    add({first, again});
    // The duplicate is named in the message while the first file still becomes a task.
    EXPECT_EQ(controller->message(), QStringLiteral("二.epub：相同内容已在书架或任务列表"));
    ASSERT_EQ(store->imports.size(), 1);
    // What the package says of itself starts the book's details.
    EXPECT_EQ(task()->details.workTitle, QStringLiteral("测试之书"));
    settle();
    ASSERT_EQ(task()->stage, "ready") << task()->error.toStdString();
    ASSERT_EQ(store->books.size(), 1);

    // Once on the shelf, another copy is refused by the preview and by the add.
    const QString third = picked.file(QStringLiteral("三.epub"));
    ASSERT_TRUE(QFile::copy(first, third));
    EXPECT_EQ(inspect({third})[0].skipReason, UploadPreview::duplicate);
    add({third});
    EXPECT_EQ(controller->message(), QStringLiteral("三.epub：相同内容已在书架或任务列表"));
    EXPECT_EQ(store->imports.size(), 1);
    // One copy kept and one lease taken, however many copies were offered.
    EXPECT_EQ(retainedCopies().size(), 1);
    EXPECT_EQ(cloud.knowledge.leases.size(), 1);
}

TEST_F(EpubImportTest, ARetriedUploadSendsTheSameMarkdownAgain)
{
    const QString epub = handEpub(QStringLiteral("重试.epub"), "<p>第一次上传被拒，第二次照样发送同一段文字。</p>");
    const QByteArray markdown = readEpub(epub).bookMarkdown().toUtf8();
    // Uploads to lease addresses answer 500, so the first attempt ends failed.
    cloud.knowledge.fault(FakeKnowledgeBase::uploadPrefix, KbFault::status(500));
    add({epub});
    settle();
    ASSERT_EQ(task()->stage, "failed");

    await(controller->retry(task()));
    settle();
    ASSERT_EQ(task()->stage, "ready") << task()->error.toStdString();
    // Each attempt takes its own lease, and both carry the same Markdown MD5 and size under the
    // task's cloud name.
    ASSERT_EQ(cloud.knowledge.leases.size(), 2);
    const QList<FakeKnowledgeBase::Lease> leases = cloud.knowledge.leases.values();
    for (const FakeKnowledgeBase::Lease& lease : leases) {
        EXPECT_EQ(lease.md5, QString::fromLatin1(QCryptographicHash::hash(markdown, QCryptographicHash::Md5).toBase64()));
        EXPECT_EQ(lease.size, markdown.size());
        EXPECT_EQ(lease.fileName, task()->cloudName);
    }
    EXPECT_EQ(leases[1].sha256, QString::fromLatin1(QCryptographicHash::hash(markdown, QCryptographicHash::Sha256).toHex()));
    // The shelf still fingerprints the EPUB, not the Markdown that was sent.
    EXPECT_EQ(store->books.value(0).fingerprint, sha256HexOfFile(epub));
}

TEST(EpubUploadText, MadeAgainItIsTheSameBytesAndItGoesWithItsHolder)
{
    const TempFolder folder;
    const TemporaryFolderSwap swap(folder.path());
    const QString epub = folder.file("book.epub");
    writeZip(epub, handMadeEpub({{"text/a.xhtml", xhtmlPage("<p>第一章的正文。</p>"), QStringLiteral("第一章")}}));
    QString madePath;
    {
        // Each call writes its own file, so two holders of one book never share a path.
        const std::shared_ptr<const EpubUploadText> one = makeEpubUploadText(epub);
        const std::shared_ptr<const EpubUploadText> two = makeEpubUploadText(epub);
        EXPECT_NE(one->path(), two->path());
        // Made twice from one EPUB the Markdown has the same MD5 and size.
        EXPECT_EQ(one->md5(), two->md5());
        EXPECT_EQ(one->size(), two->size());
        EXPECT_TRUE(one->path().endsWith(QLatin1String(".md")));
        QFile file(one->path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), readEpub(epub).bookMarkdown().toUtf8());
        // Group and others get no read permission on the made text.
        EXPECT_EQ(QFileInfo(one->path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        madePath = one->path();
    }
    // Once the last holder is released at the end of the block, its file is gone.
    EXPECT_FALSE(QFileInfo::exists(madePath));
    // An EPUB is uploaded as md whatever the case of its extension; other types keep their
    // extension, lowercased.
    EXPECT_EQ(uploadExtensionOf(QStringLiteral("/b/x.EPUB")), "md");
    EXPECT_EQ(uploadExtensionOf(QStringLiteral("/b/x.PDF")), "pdf");
}

} // namespace
} // namespace kelvora::test
