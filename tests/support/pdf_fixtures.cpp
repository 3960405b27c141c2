/*
 * Builds PDF fixtures for tests by passing a JSON spec to an embedded Python script that python3
 * runs, which draws each page's lines with reportlab at the fixed PdfLayout positions. Every text
 * writer starts from base(), which sets the output path, font choice, font file and layout. It
 * then adds either explicit pages or a page count with numbered filler, plus an optional password
 * or page size, and hands the spec to run(), which throws on failure. writeImageOnlyPdf works
 * differently: it paints page images with Qt, saves them as PNGs beside the target, and has
 * img2pdf wrap them, reporting failure as false instead of throwing.
 */
#include "support/pdf_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>

#include <stdexcept>

namespace kelvora::test {
namespace {

// Debian's interpreter: reportlab lives in its dist-packages, which another
// python3 first on the PATH would not see.
const QString python = QStringLiteral("/usr/bin/python3");
// Sent in every spec but read only when the font is not "song"; the script opens the first face of
// the collection (subfontIndex 0).
const QString embeddedFace = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");

const char* script = R"PY(
import json, sys
from reportlab.lib.pagesizes import A4
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

spec = json.load(sys.stdin)
if spec["font"] == "song":
    pdfmetrics.registerFont(UnicodeCIDFont("STSong-Light"))
    name = "STSong-Light"
else:
    pdfmetrics.registerFont(TTFont("Hei", spec["face"], subfontIndex=0))
    name = "Hei"
pages = spec["pages"]
if spec.get("count"):
    given = spec.get("given", {})
    pages = [given.get(str(n), "第 %d 页\n%s" % (n, spec["filler"])) for n in range(1, spec["count"] + 1)]
encrypt = None
if spec.get("password"):
    from reportlab.lib.pdfencrypt import StandardEncryption
    encrypt = StandardEncryption(spec["password"], canPrint=0)
c = canvas.Canvas(spec["path"], pagesize=tuple(spec.get("pageSize", A4)), invariant=1, encrypt=encrypt)
layout = spec["layout"]
for page in pages:
    c.setFont(name, layout["fontSize"])
    y = layout["top"]
    for line in page.split("\n"):
        c.drawString(layout["left"], y, line)
        y -= layout["lineStep"]
    c.showPage()
c.save()
)PY";

void run(const QJsonObject& spec)
{
    QProcess process;
    process.start(python, {QStringLiteral("-c"), QString::fromUtf8(script)});
    // Fails when no interpreter can be launched at the fixed path.
    if (!process.waitForStarted()) throw std::runtime_error("python3 did not start");
    process.write(QJsonDocument(spec).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();
    process.waitForFinished(120000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("reportlab failed: " + process.readAllStandardError().toStdString());
    }
}

QJsonObject base(const QString& path, PdfFont font)
{
    // The layout the tests measure against is the one the script draws with.
    const QJsonObject layout{{"left", PdfLayout::left},
                             {"top", PdfLayout::top},
                             {"lineStep", PdfLayout::lineStep},
                             {"fontSize", PdfLayout::fontSize}};
    // Every PdfFont other than UnembeddedSong maps to "hei".
    return QJsonObject{{"path", path},
                       {"font", font == PdfFont::UnembeddedSong ? "song" : "hei"},
                       {"face", embeddedFace},
                       {"layout", layout}};
}

} // namespace

// Each string is one page, and "\n" splits it into lines; nothing wraps, so long text should go
// through inPdfLines first.
void writePdf(const QString& path, const QStringList& pages, PdfFont font)
{
    QJsonObject spec = base(path, font);
    spec.insert("pages", QJsonArray::fromStringList(pages));
    run(spec);
}

// Always uses the unembedded song font. The script turns the password into a reportlab user
// password with printing disallowed (canPrint=0).
void writeLockedPdf(const QString& path, const QStringList& pages, const QString& password)
{
    QJsonObject spec = base(path, PdfFont::UnembeddedSong);
    spec.insert("pages", QJsonArray::fromStringList(pages));
    spec.insert("password", password);
    run(spec);
}

void writeNumberedPdf(const QString& path, int count, PdfFont font) { writePdfWith(path, count, {}, font); }

// Hash keys become string keys because JSON object keys are strings, which matches the script's
// str(n) lookup. For example, {3: pieces::A} becomes given {"3": …}, so page 3 holds A and the
// other pages get the filler. Keys outside 1..count are never reached.
void writePdfWith(const QString& path, int count, const QHash<int, QString>& pages, PdfFont font)
{
    QJsonObject spec = base(path, font);
    spec.insert("pages", QJsonArray());
    spec.insert("count", count);
    QJsonObject given;
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) given.insert(QString::number(it.key()), it.value());
    spec.insert("given", given);
    spec.insert("filler", QStringLiteral("学而时习之，不亦说乎？有朋自远方来，不亦乐乎？\n人不知而不愠，不亦君子乎？\n"
                                         "温故而知新，可以为师矣。\n己所不欲，勿施于人。"));
    run(spec);
}

// Uses a one-line filler; the size goes out as [width, height], which the script turns into
// reportlab's page-size tuple.
void writeNumberedPdf(const QString& path, int count, PdfFont font, QSizeF pageSize)
{
    QJsonObject spec = base(path, font);
    spec.insert("pages", QJsonArray());
    spec.insert("count", count);
    spec.insert("given", QJsonObject());
    spec.insert("filler", QStringLiteral("学而时习之，不亦说乎？"));
    spec.insert("pageSize", QJsonArray{pageSize.width(), pageSize.height()});
    // The text's place is measured from the top of an A4 page: keep it on a
    // short page.
    QJsonObject layout = spec.value("layout").toObject();
    // A card 200 points tall gets its first baseline at 160; A4's 780 would lie above the page.
    layout.insert("top", pageSize.height() - 40);
    spec.insert("layout", layout);
    run(spec);
}

// Cuts text into pieces of 20 QString units. For example, 45 characters become lines of 20, 20 and
// 5, and empty text gives an empty string.
QString inPdfLines(const QString& text)
{
    QStringList out;
    for (qsizetype at = 0; at < text.size(); at += 20) out.append(text.mid(at, 20));
    return out.join('\n');
}

bool writeImageOnlyPdf(const QString& path, int count)
{
    const QDir folder = QFileInfo(path).dir();
    QStringList arguments{QStringLiteral("--output"), path};
    for (int page = 1; page <= count; ++page) {
        QImage image(600, 800, QImage::Format_Grayscale8);
        image.fill(235);
        QPainter painter(&image);
        // Draws twelve bars of 480 × 18 pixels on a 40-pixel pitch, from y 80 down to y 538.
        for (int line = 0; line < 12; ++line) painter.fillRect(60, 80 + line * 40, 480, 18, QColor(40, 40, 40));
        painter.end();
        // The PNGs go into the target's folder as <base>-page-<n>.png and are left there after the
        // PDF is made.
        const QString name = folder.filePath(QStringLiteral("%1-page-%2.png").arg(QFileInfo(path).completeBaseName()).arg(page));
        if (!image.save(name)) return false;
        arguments << name;
    }
    QProcess img2pdf;
    img2pdf.start(QStringLiteral("img2pdf"), arguments);
    // Also returns false when img2pdf cannot start or runs past 120 s, because waitForFinished
    // then returns false.
    return img2pdf.waitForFinished(120'000) && img2pdf.exitStatus() == QProcess::NormalExit && img2pdf.exitCode() == 0;
}

} // namespace kelvora::test
