#include "export/export_files.h"

#include "core/worker.h"
#include "export/saved_document.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>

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

namespace {

// The body's margin inside the page layout's, as Qt's own printing of a
// document sets it: 2 cm, in the document's units (96 per inch) that the
// layout scales to the device.
constexpr qreal exportBodyMargin = int(2 / 2.54 * 96);

// Where the answer block a quotation box belongs to starts: its level-3
// heading within the two blocks before the box (the interpretation may stand
// between), or the question's heading just above it when the block is a
// section's first (a searched-as line may stand between); none when there
// is no such heading.
QTextBlock quoteGroupStart(const QTextDocument& document, const QTextTable& box)
{
    const auto headingAbove = [](QTextBlock from, const auto& wanted) {
        for (int steps = 0; steps < 2 && from.isValid(); ++steps, from = from.previous()) {
            const int level = from.blockFormat().headingLevel();
            if (level > 0) return wanted(level) ? from : QTextBlock();
        }
        return QTextBlock();
    };
    const QTextBlock heading =
        headingAbove(document.findBlock(box.firstPosition()).previous(), [](int level) { return level == 3; });
    if (!heading.isValid()) return {};
    const QTextBlock question = headingAbove(heading.previous(), [](int level) { return level <= 2; });
    return question.isValid() ? question : heading;
}

// A quotation box that would run over a page break starts the next page
// instead, when it fits on one: a short quote is read whole, never split
// with a line or two left alone. Its block's heading and interpretation (and
// the question's heading above a section's first block) and the source line
// after it go with it when all of them fit on a page, so a heading never
// stays behind alone. Boxes are moved in order, each once the ones before it
// have settled; a box taller than a page breaks where it must.
void keepQuotesOnOnePage(QTextDocument& document, qreal pageHeight, qreal body)
{
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    const auto samePage = [pageHeight](qreal top, qreal bottom) {
        return int(top / pageHeight) == int((bottom - 1) / pageHeight);
    };
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        auto* box = qobject_cast<QTextTable*>(frame);
        if (box == nullptr) continue;
        const QRectF bounds = layout->frameBoundingRect(box);
        const QTextBlock heading = quoteGroupStart(document, *box);
        const QTextBlock source = document.findBlock(box->lastPosition() + 1);
        const qreal top = heading.isValid() ? layout->blockBoundingRect(heading).top() : bounds.top();
        const qreal bottom = source.isValid() ? std::max(bounds.bottom(), layout->blockBoundingRect(source).bottom()) : bounds.bottom();
        if (samePage(top, bottom)) continue;
        if (heading.isValid() && bottom - top <= body) {
            QTextCursor at(heading);
            QTextBlockFormat format = at.blockFormat();
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            at.setBlockFormat(format);
        } else if (!samePage(bounds.top(), bounds.bottom()) && bounds.height() <= body) {
            QTextTableFormat format = box->format();
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            box->setFormat(format);
        }
    }
}

} // namespace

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

        // Laid out on the writer's pages here rather than by print(), which
        // lays out a copy: the quotation boxes are placed before drawing.
        document.documentLayout()->setPaintDevice(&writer);
        QTextFrameFormat root = document.rootFrame()->frameFormat();
        root.setMargin(exportBodyMargin);
        document.rootFrame()->setFrameFormat(root);
        const QSizeF page(writer.width(), writer.height());
        document.setPageSize(page);
        const qreal scaleX = writer.logicalDpiX() / 96.0;
        const qreal scaleY = writer.logicalDpiY() / 96.0;
        keepQuotesOnOnePage(document, page.height(), page.height() - 2 * exportBodyMargin * scaleY);

        QPainter painter(&writer);
        painter.setFont(document.defaultFont());
        // The page number in the lower right corner, below the body.
        const QPointF numberAt(page.width() - exportBodyMargin * scaleX,
                               page.height() - exportBodyMargin * scaleY + painter.fontMetrics().ascent()
                                   + 5 * writer.logicalDpiY() / 72.0);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette.setColor(QPalette::Text, Qt::black);
        const int pages = document.pageCount();
        for (int index = 0; index < pages; ++index) {
            if (index > 0) writer.newPage();
            const QRectF view(0, index * page.height(), page.width(), page.height());
            painter.save();
            painter.translate(0, -view.top());
            painter.setClipRect(view);
            context.clip = view;
            document.documentLayout()->draw(&painter, context);
            painter.setClipping(false);
            const QString number = QString::number(index + 1);
            painter.drawText(qRound(numberAt.x() - painter.fontMetrics().horizontalAdvance(number)),
                             qRound(numberAt.y() + view.top()), number);
            painter.restore();
        }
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
