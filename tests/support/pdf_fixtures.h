#pragma once

#include <QHash>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace kelvora::test {

// Chinese PDFs made for a test by Debian's python3-reportlab: one entry of
// `pages` per page, lines separated by "\n". Throws when the PDF cannot be
// made (reportlab missing).
enum class PdfFont {
    UnembeddedSong,   // the standard "STSong-Light" CID font, not embedded
    EmbeddedHei,      // WenQuanYi Micro Hei, embedded as a subset
};

// Where writePdf puts the text, in PDF points on an A4 page: line n (from 0)
// starts at x = left with its baseline at top − n × lineStep; every Chinese
// character and full-width mark is fontSize wide.
struct PdfLayout {
    static constexpr double pageHeight = 841.89;
    static constexpr double left = 60;
    static constexpr double top = 780;
    static constexpr double lineStep = 26;
    static constexpr double fontSize = 15;
};

void writePdf(const QString& path, const QStringList& pages, PdfFont font);
// `text` as lines of at most 20 characters, as writePdf draws them.
QString inPdfLines(const QString& text);

// A PDF that opens only with `password` (RC4 encryption of the user password).
void writeLockedPdf(const QString& path, const QStringList& pages, const QString& password);
// Distinct runs of 20 Chinese characters (the pieces quote location counts),
// none of them in the numbered pages' text.
namespace pieces {
inline const QString A = QStringLiteral("道可道非常道名可名非常名无名天地之始有名");
inline const QString B = QStringLiteral("万物之母故常无欲以观其妙常有欲以观其徼此");
inline const QString C = QStringLiteral("两者同出而异名同谓之玄玄之又玄众妙之门天");
inline const QString D = QStringLiteral("下皆知美之为美斯恶已皆知善之为善斯不善已");
inline const QString E = QStringLiteral("天地不仁以万物为刍狗圣人不仁以百姓为刍狗");
inline const QString F = QStringLiteral("天地之间其犹橐龠乎虚而不屈动而愈出多言数");
} // namespace pieces

// `count` pages, each its page number and a few lines of Chinese text.
void writeNumberedPdf(const QString& path, int count, PdfFont font);
// The same on pages of `pageSize` points (a slide deck, a small card).
void writeNumberedPdf(const QString& path, int count, PdfFont font, QSizeF pageSize);

// `count` numbered pages as above, except that page n (1-based) holds
// `pages[n]` instead, for the entries given.
void writePdfWith(const QString& path, int count, const QHash<int, QString>& pages, PdfFont font);

// A scan as a scanner makes it: `count` pages of grey paper (600 × 800
// pixels) with dark bars where lines of print would be, wrapped by img2pdf
// into an image-only PDF at `path`, no text layer. False when img2pdf is
// missing or fails.
bool writeImageOnlyPdf(const QString& path, int count);

} // namespace kelvora::test
