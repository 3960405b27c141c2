#include "core/errors.h"
#include "export/answer_export.h"
#include "export/export_files.h"
#include "export_turns.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

QString withoutBlanks(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

} // namespace

TEST(ExportPdf, ItsTextHoldsEveryQuoteAndNoPath)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    TempFolder folder;
    AnswerExport exported = AnswerExport::build({fixedTurn()}, {});
    // Enough text for more than one page, so the quotes on later pages count too.
    for (int i = 0; i < 12; ++i) exported.sections.append(exported.sections.first());
    const QString target = folder.file(QStringLiteral("回答.pdf"));
    const QByteArray pdf = await(renderExportPdfAsync(exported.html(), exportFontFamilies(), QStringLiteral("什么是仁")));
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    await(writeExportFile(target, pdf));

    QProcess run;
    run.start(pdftotext, {QStringLiteral("-enc"), QStringLiteral("UTF-8"), target, QStringLiteral("-")});
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    const QString text = QString::fromUtf8(run.readAllStandardOutput());
    // Lines wrap where the page is full: compare without blanks and breaks.
    const QString flat = withoutBlanks(text);
    for (const AnswerBlock& block : fixedTurn().turn.blocks) {
        EXPECT_TRUE(flat.contains(withoutBlanks(block.quote))) << block.quote.toStdString();
    }
    EXPECT_TRUE(flat.contains(withoutBlanks(QStringLiteral("第 12 页（部分相符）"))));
    EXPECT_TRUE(flat.contains(withoutBlanks(QStringLiteral("[1] 杨伯峻. 论语译注[M]. 北京: 中华书局, 1980: 77-78."))));
    EXPECT_FALSE(pdf.contains("/home/reader"));
    EXPECT_FALSE(text.contains(QStringLiteral("私人")));
    // The face is in the file: the text does not depend on the reader's fonts.
    EXPECT_TRUE(pdf.contains("/FontFile"));
    // Kept for a look at the first page (pdftoppm) when screenshots are asked for.
    const QString shots = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!shots.isEmpty()) {
        QFile::remove(shots + QStringLiteral("/export.pdf"));
        QFile::copy(target, shots + QStringLiteral("/export.pdf"));
    }
}

TEST(ExportFile, ReplacesWholeAndFailsWithoutALeftover)
{
    TempFolder folder;
    folder.write(QStringLiteral("answer.md"), "old");
    await(writeExportFile(folder.file(QStringLiteral("answer.md")), QByteArray("new content")));
    EXPECT_EQ(folder.read(QStringLiteral("answer.md")), QByteArray("new content"));
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("answer.md")});

    // A folder that cannot exist (a regular file stands in its way): the write fails, nothing is left.
    folder.write(QStringLiteral("plain"), "x");
    EXPECT_THROW(await(writeExportFile(folder.file(QStringLiteral("plain/answer.md")), QByteArray("x"))), FileSystemError);
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("answer.md"), QStringLiteral("plain")}));
}
