#include "export/export_files.h"

#include "core/worker.h"
#include "export/saved_document.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

namespace kelvora {

QStringList exportFontFamilies()
{
    // A Song face first: a quotation reads as a printed page. Not Noto CJK:
    // it draws the Kangxi radicals (U+2F00…) with the same glyphs as the
    // ideographs, and Qt's PDF writer maps each glyph back to its lowest code
    // point, so the text of the file would read 人 as ⼈ and 页 as ⻚.
    static const char* const faces[] = {"AR PL UMing CN", "WenQuanYi Micro Hei", "AR PL UKai CN"};
    const QStringList installed = QFontDatabase::families();
    QStringList chosen;
    const QString latin = QStringLiteral("DejaVu Serif");   // the Song faces' own letters are typewriter-like
    if (installed.contains(latin)) chosen.append(latin);
    for (const char* face : faces) {
        const QString name = QString::fromUtf8(face);
        if (installed.contains(name)) return chosen << name;
    }
    return chosen << QGuiApplication::font().family();
}

QByteArray renderExportPdf(const QString& html, const QStringList& families, const QString& title)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Kelvora"));
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                         QPageLayout::Millimeter));
        QTextDocument document;
        QFont font;
        font.setFamilies(families);
        font.setPointSizeF(11);
        document.setDefaultFont(font);
        document.setDefaultStyleSheet(QStringLiteral("h1 { font-size: 18pt; } h2 { font-size: 15pt; } h3 { font-size: 12pt; }"
                                                     "blockquote { margin-left: 18px; }"));
        document.setHtml(html);
        document.print(&writer);
    }
    buffer.close();
    return bytes;
}

QCoro::Task<QByteArray> renderExportPdfAsync(QString html, QStringList families, QString title)
{
    co_return co_await onWorker(nullptr, &renderExportPdf, std::move(html), std::move(families), std::move(title));
}

namespace {

void writeExportNow(const QString& path, const QByteArray& content)
{
    // What a cut export of an earlier run left in this folder goes first;
    // failing to tidy never stops the export.
    saved_document::removeStaleTemporaries(QFileInfo(path).absolutePath(), QDateTime::currentDateTimeUtc());
    saved_document::write(path, content);
}

} // namespace

QCoro::Task<void> writeExportFile(QString path, QByteArray content)
{
    co_await onWorker(nullptr, &writeExportNow, std::move(path), std::move(content));
}

} // namespace kelvora
