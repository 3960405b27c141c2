/*
 * Checks the files that export produces: PDF output read back with the external pdftotext tool,
 * and writeExportFile, which replaces a target through a temporary file in the same folder. The
 * file tests inspect what is left in the folder afterwards: the target's bytes, its permission
 * bits, and that no temporary remains. This includes failures injected through
 * saved_document::write's content writer. When an export is written, stale temporaries with the
 * exporter's exact name form are tidied away and everything else stays. Local helpers set the
 * umask and modification times through POSIX calls.
 */
#include "core/errors.h"
#include "export/answer_export.h"
#include "export/export_files.h"
#include "export/saved_document.h"
#include "export_turns.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

QString withoutBlanks(QString text)
{
    // pdftotext breaks lines wherever the page layout wraps, so all whitespace is removed before
    // comparing.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

mode_t permissionsOf(const QString& path)
{
    struct stat st {};
    // A failed stat yields 0, which matches no expected mode in these tests.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return st.st_mode & 07777;
}

// Sets the file's modification time `seconds` before now.
void ageBy(const QString& path, qint64 seconds)
{
    const qint64 then = QDateTime::currentSecsSinceEpoch() - seconds;
    // Access and modification times are both set to the same moment.
    const utimbuf times{static_cast<time_t>(then), static_cast<time_t>(then)};
    // A failing ASSERT in this void helper ends only the helper, not the calling test.
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// The process's umask for one scope, the old one back afterwards.
class UmaskScope {
public:
    // umask returns the previous mask, which the destructor puts back.
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }
    // Copying is disabled so the old mask is restored exactly once.
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t m_old;
};

} // namespace

TEST(ExportPdf, ItsTextHoldsEveryQuoteAndNoPath)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    TempFolder folder;
    // exported is not const so that its first section can be duplicated below, pushing the output
    // past one page.
    AnswerExport exported = AnswerExport::build({fixedTurn()}, {});
    // Enough text for more than one page, so the quotes on later pages count too.
    for (int i = 0; i < 12; ++i) exported.sections.append(exported.sections.first());
    const QString target = folder.file(QStringLiteral("回答.pdf"));
    // The PDF is written through writeExportFile so that pdftotext reads a real file.
    const QByteArray pdf = await(renderExportPdfAsync(exported.html(), exportFontFamilies(), QStringLiteral("什么是仁")));
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    await(writeExportFile(target, pdf));

    QProcess run;
    // Passing "-" as the output makes pdftotext print the text to standard output.
    run.start(pdftotext, {QStringLiteral("-enc"), QStringLiteral("UTF-8"), target, QStringLiteral("-")});
    // The test waits at most 60,000 ms for pdftotext.
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    const QString text = QString::fromUtf8(run.readAllStandardOutput());
    // Lines wrap where the page is full: compare without blanks and breaks.
    const QString flat = withoutBlanks(text);
    for (const AnswerBlock& block : fixedTurn().turn.blocks) {
        // Every quote of the fixed turn must survive extraction, including the copies on later
        // pages.
        EXPECT_TRUE(flat.contains(withoutBlanks(block.quote))) << block.quote.toStdString();
    }
    EXPECT_TRUE(flat.contains(withoutBlanks(QStringLiteral("第 12 页（部分相符）"))));
    EXPECT_TRUE(flat.contains(withoutBlanks(QStringLiteral("[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980."))));
    EXPECT_TRUE(flat.contains(withoutBlanks(QStringLiteral("出处：《论语译注》，第 77 页 [1]77"))));
    // The raw PDF bytes, not only the extracted text, must hold no home path.
    EXPECT_FALSE(pdf.contains("/home/reader"));
    EXPECT_FALSE(text.contains(QStringLiteral("私人")));
    // The face is in the file: the text does not depend on the reader's fonts.
    EXPECT_TRUE(pdf.contains("/FontFile"));
    // Kept for a look at the first page (pdftoppm) when screenshots are asked for.
    const QString shots = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!shots.isEmpty()) {
        // QFile::copy does not overwrite an existing file, so the old copy is removed first.
        QFile::remove(shots + QStringLiteral("/export.pdf"));
        QFile::copy(target, shots + QStringLiteral("/export.pdf"));
    }
}

TEST(ExportPdf, AQuoteBoxOfAFewLinesStaysOnOnePage)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    // Quotes of about three to fifteen lines, with interpretations of differing
    // length between them, so that boxes meet the page breaks at many heights.
    const QString filler = QStringLiteral("子曰学而时习之不亦说乎有朋自远方来不亦乐乎人不知而不愠不亦君子乎");
    const Book book = analects();
    Turn turn{QStringLiteral("问"), {book}, {}, {}};
    QStringList quotes;
    for (int n = 1; n <= 30; ++n) {
        // Worked values: n = 1 repeats the filler 3 + 5 = 8 times, n = 2 gives 3 + 10 = 13, and n
        // = 3 gives 3 + (15 mod 13) = 5. Lengths range from 3 to 15 repeats, and the numbered
        // start and end markers make each quote unique.
        const QString quote = QStringLiteral("第%1则起").arg(n) + filler.repeated(3 + (n * 5) % 13) + QStringLiteral("第%1则止").arg(n);
        quotes.append(quote);
        // Interpretations take 5 + (7n mod 30) characters of the filler, for example 12 for n = 1,
        // varying the space before each box.
        turn.blocks.append(exportBlock(filler.left(5 + (n * 7) % 30), quote, book, false, "S"));
    }
    const AnswerExport exported = AnswerExport::build({ExportedTurn{turn, {}, {}}}, {});
    // This test uses the synchronous renderer, where the first PDF test awaited the async one.
    const QByteArray pdf = renderExportPdf(exported.html(), exportFontFamilies(), QStringLiteral("问"));
    TempFolder folder;
    const QString target = folder.file(QStringLiteral("引文.pdf"));
    await(writeExportFile(target, pdf));

    QProcess run;
    run.start(pdftotext, {QStringLiteral("-enc"), QStringLiteral("UTF-8"), target, QStringLiteral("-")});
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // pdftotext ends each page with a form feed, so splitting on it gives one string per page.
    // SkipEmptyParts drops the empty tail after the last form feed.
    QStringList pages = QString::fromUtf8(run.readAllStandardOutput()).split(u'\f', Qt::SkipEmptyParts);
    for (QString& page : pages) page = withoutBlanks(page);
    // Pages that held only whitespace are empty after withoutBlanks and are dropped.
    pages.removeAll(QString());
    // At least four pages are required, so the thirty boxes really meet several page breaks.
    ASSERT_GE(pages.size(), 4);
    for (const QString& quote : quotes) {
        qsizetype whole = 0;
        for (const QString& page : pages) whole += page.contains(quote) ? 1 : 0;
        // A quote split across a page break is found on no page, so its count would be 0 rather
        // than 1.
        EXPECT_EQ(whole, 1) << quote.left(5).toStdString() << " is not whole on one page";
    }
    const QString shots = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!shots.isEmpty()) {
        QFile::remove(shots + QStringLiteral("/export-quotes.pdf"));
        QFile::copy(target, shots + QStringLiteral("/export-quotes.pdf"));
    }
}

TEST(ExportFile, ReplacesWholeAndFailsWithoutALeftover)
{
    TempFolder folder;
    folder.write(QStringLiteral("answer.md"), "old");
    await(writeExportFile(folder.file(QStringLiteral("answer.md")), QByteArray("new content")));
    // The old bytes must be fully replaced, not appended to or partly overwritten.
    EXPECT_EQ(folder.read(QStringLiteral("answer.md")), QByteArray("new content"));
    // The only entry left is the target, so no temporary remains after a successful write.
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("answer.md")});

    // A folder that cannot exist (a regular file stands in its way): the write fails, nothing is left.
    folder.write(QStringLiteral("plain"), "x");
    // await rethrows the FileSystemError raised by the write.
    EXPECT_THROW(await(writeExportFile(folder.file(QStringLiteral("plain/answer.md")), QByteArray("x"))), FileSystemError);
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("answer.md"), QStringLiteral("plain")}));
}

TEST(ExportFile, ANewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode)
{
    // A new file gets 0666 with the umask's bits cleared; for example, 0666 & ~027 = 0640. An
    // existing file keeps its own mode whatever the umask, so 0664 survives umask 077, which would
    // otherwise have given 0600.
    const struct {
        mode_t umask;
        mode_t existing;   // 0: no file there yet
        mode_t expected;
    } cases[] = {
        {022, 0, 0644}, {027, 0, 0640}, {077, 0, 0600}, {002, 0, 0664},
        {022, 0604, 0604}, {077, 0664, 0664}, {022, 0600, 0600},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const QString target = folder.file(QStringLiteral("回答.md"));
        if (c.existing != 0) {
            folder.write(QStringLiteral("回答.md"), "old");
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.existing), 0);
        }
        {
            // The mask lives only for the write, so the checks and the next row run under the old
            // umask.
            const UmaskScope mask(c.umask);
            await(writeExportFile(target, QByteArray("new")));
        }
        EXPECT_EQ(folder.read(QStringLiteral("回答.md")), QByteArray("new"));
        // std::oct makes the failure message print the modes in octal.
        EXPECT_EQ(permissionsOf(target), c.expected) << std::oct << "umask " << c.umask << " existing " << c.existing;
        EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("回答.md")});
    }
}

TEST(ExportFile, AFailedWriteLeavesTheTargetAndNoTemporary)
{
    enum class Fault { FolderIsAFile, TargetIsAFolder, WriteFailsMidway };
    // Each fault runs in a fresh folder holding a plain file, the target answer.md and a folder
    // named folder.md, so all three failures start from the same contents.
    for (const Fault fault : {Fault::FolderIsAFile, Fault::TargetIsAFolder, Fault::WriteFailsMidway}) {
        TempFolder folder;
        folder.write(QStringLiteral("plain"), "x");
        folder.write(QStringLiteral("answer.md"), "old");
        QDir(folder.path()).mkdir(QStringLiteral("folder.md"));
        // The listing taken before the write must be unchanged afterwards: a failure leaves
        // neither a temporary nor a changed target.
        const QStringList before = folder.entries();
        switch (fault) {
        case Fault::FolderIsAFile:
            EXPECT_THROW(await(writeExportFile(folder.file(QStringLiteral("plain/answer.md")), QByteArray("x"))), FileSystemError);
            break;
        case Fault::TargetIsAFolder:
            // The temporary is made and written; the rename over a folder fails.
            EXPECT_THROW(await(writeExportFile(folder.file(QStringLiteral("folder.md")), QByteArray("x"))), FileSystemError);
            break;
        case Fault::WriteFailsMidway: {
            // The writer receives the temporary's file descriptor and writes half the content
            // before throwing, so a partly written temporary exists when the failure occurs.
            const saved_document::ContentWriter halfThenFail = [](int fd, const QByteArray& content, const QString&) {
                ASSERT_EQ(::write(fd, content.constData(), static_cast<size_t>(content.size() / 2)), content.size() / 2);
                throw FileSystemError(QStringLiteral("写入失败：磁盘已满"));
            };
            // Calling saved_document::write with a custom writer is how the mid-write fault is
            // injected.
            EXPECT_THROW(saved_document::write(folder.file(QStringLiteral("answer.md")), QByteArray("new content"), halfThenFail),
                         FileSystemError);
            break;
        }
        }
        EXPECT_EQ(folder.entries(), before) << static_cast<int>(fault);
        // answer.md still holds its old bytes in every case, including the midway failure.
        EXPECT_EQ(folder.read(QStringLiteral("answer.md")), QByteArray("old"));
    }
}

TEST(ExportFile, OnlyOurOwnStaleTemporariesAreTidiedAway)
{
    // The exact name form is a dot, "kelvora-export-", 16 lowercase hex digits and ".part".
    const QString ours = QStringLiteral(".kelvora-export-0123456789abcdef.part");
    enum class Kind { File, Folder, Link };
    // The rows show the rule: only a regular file with the exact name form is removed, and only
    // when it is old. A file 2 hours old goes, while one 30 seconds old stays. Other names,
    // uppercase hex, an extra suffix, folders and links all stay, however old they are.
    const struct {
        QString name;
        Kind kind;
        qint64 age;        // seconds since last written
        bool survives;
    } cases[] = {
        {ours, Kind::File, 2 * 3600, false},                                          // a cut export of ours
        {QStringLiteral(".kelvora-export-fedcba9876543210.part"), Kind::File, 30, true},  // one still being written
        {QStringLiteral("answer.md.part"), Kind::File, 7 * 86400, true},                  // the user's own files
        {QStringLiteral(".answer.md.part"), Kind::File, 7 * 86400, true},
        {QStringLiteral(".kelvora-export-notours.part"), Kind::File, 7 * 86400, true},
        {QStringLiteral(".kelvora-export-0123456789ABCDEF.part"), Kind::File, 7 * 86400, true},
        {QStringLiteral(".kelvora-export-0123456789abcdef.part.bak"), Kind::File, 7 * 86400, true},
        {QStringLiteral(".kelvora-export-1111111111111111.part"), Kind::Folder, 7 * 86400, true},
        {QStringLiteral(".kelvora-export-2222222222222222.part"), Kind::Link, 0, true},
    };
    TempFolder folder;
    folder.write(QStringLiteral("answer.md"), "old");
    QStringList expected{QStringLiteral("answer.md")};
    for (const auto& c : cases) {
        const QString path = folder.file(c.name);
        switch (c.kind) {
        case Kind::File:
            folder.write(c.name, "someone's bytes");
            // Each file is backdated by its age right after it is written.
            ageBy(path, c.age);
            break;
        case Kind::Folder:
            ASSERT_TRUE(QDir(folder.path()).mkdir(c.name));
            ageBy(path, c.age);
            break;
        case Kind::Link:
            // The link is not backdated: utime follows a symbolic link and would change
            // answer.md's times instead.
            ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("answer.md")), path));
            break;
        }
        if (c.survives) expected.append(c.name);
    }
    expected.sort();

    // Writing an export into the folder is what triggers the tidying.
    await(writeExportFile(folder.file(QStringLiteral("answer.md")), QByteArray("new")));
    EXPECT_EQ(folder.entries(), expected);
    // answer.md is replaced even though a link with the temporary name form points at it.
    EXPECT_EQ(folder.read(QStringLiteral("answer.md")), QByteArray("new"));
    // The user's look-alike files keep their bytes, and so does the fresh temporary.
    EXPECT_EQ(folder.read(QStringLiteral("answer.md.part")), QByteArray("someone's bytes"));
    EXPECT_EQ(folder.read(QStringLiteral(".kelvora-export-fedcba9876543210.part")), QByteArray("someone's bytes"));
}

TEST(ExportFile, TemporaryNamesHaveOneExactForm)
{
    EXPECT_TRUE(saved_document::isTemporaryName(QStringLiteral(".kelvora-export-0123456789abcdef.part")));
    // These rows reject a missing leading dot, 15 or 17 hex digits, a non-hex 'g', another
    // extension, and a ".part" name without the prefix.
    for (const char* name : {"kelvora-export-0123456789abcdef.part", ".kelvora-export-0123456789abcde.part",
                             ".kelvora-export-0123456789abcdefa.part", ".kelvora-export-0123456789abcdeg.part",
                             ".kelvora-export-0123456789abcdef.md", "answer.md.part"}) {
        EXPECT_FALSE(saved_document::isTemporaryName(QString::fromUtf8(name))) << name;
    }
}
