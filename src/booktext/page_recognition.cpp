#include "booktext/page_recognition.h"

#include "booktext/poppler_document.h"

#include <QFile>
#include <QImage>
#include <QStringList>

#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace kelvora {
namespace {

// Letters, punctuation and spaces of East Asian type set without spaces
// between them.
bool isSetWithoutSpaces(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FDF)        // radicals
        || (c >= 0x3000 && c <= 0x312F)        // CJK punctuation, kana, bopomofo
        || (c >= 0x31C0 && c <= 0x31FF)        // strokes, kana extensions
        || (c >= 0x3400 && c <= 0x4DBF)        // extension A
        || (c >= 0x4E00 && c <= 0x9FFF)        // unified ideographs
        || (c >= 0xF900 && c <= 0xFAFF)        // compatibility ideographs
        || (c >= 0xFE30 && c <= 0xFE4F)        // compatibility forms (vertical punctuation)
        || (c >= 0xFF00 && c <= 0xFFEF)        // full-width forms
        || (c >= 0x20000 && c <= 0x3FFFF);     // extensions B and on
}

// Tesseract runs its networks in OpenMP teams. On a worker that is already
// one of several, the extra threads only spin (twice the system time on two
// cores). OMP_THREAD_LIMIT is read once, when libgomp is loaded, which is
// before any code of ours runs; what still works later is a nesting depth
// of zero, which makes every parallel region the calling thread starts run
// on that thread alone. Looked up at run time: an engine built without
// OpenMP has no such function and needs nothing.
void keepRecognitionOnThisThread()
{
    using SetMaxActiveLevels = void (*)(int);
    static const auto setMaxActiveLevels =
        reinterpret_cast<SetMaxActiveLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels) setMaxActiveLevels(0);
}

std::unique_ptr<tesseract::TessBaseAPI> startEngine(const QString& dataPath, const char* languages)
{
    keepRecognitionOnThisThread();
    // Its image library reports odd page geometry on stderr, for every page.
    setMsgSeverity(L_SEVERITY_NONE);
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    // The engine's own messages ("Error opening data file …") go nowhere:
    // a missing model is reported by the exception below.
    const std::vector<std::string> names{"debug_file"};
    const std::vector<std::string> values{"/dev/null"};
    const QByteArray path = QFile::encodeName(dataPath);
    const int status = engine->Init(dataPath.isEmpty() ? nullptr : path.constData(), languages,
                                    tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false);
    if (status != 0) return nullptr;
    return engine;
}

bool hasLanguage(tesseract::TessBaseAPI& engine, const char* language)
{
    std::vector<std::string> loaded;
    engine.GetLoadedLanguagesAsVector(&loaded);
    return std::find(loaded.begin(), loaded.end(), std::string(language)) != loaded.end();
}

// Text the engine hands out, released as it asks.
struct EngineText {
    char* text = nullptr;
    ~EngineText() { delete[] text; }
    QString toString() const { return text ? QString::fromUtf8(text).trimmed() : QString(); }
};

// Counts of dark pixels of `grey` along rows (or columns), taken in the
// middle third across, so a slight skew does not smear lines together.
QList<int> inkProfile(const QImage& grey, bool alongRows)
{
    const int length = alongRows ? grey.height() : grey.width();
    const int across = alongRows ? grey.width() : grey.height();
    const int from = across / 3, to = across - across / 3;
    QList<int> profile(length, 0);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            const int position = alongRows ? y : x;
            const int crossing = alongRows ? x : y;
            if (crossing >= from && crossing < to && row[x] < 128) ++profile[position];
        }
    }
    return profile;
}

// The share of blank lines of a profile between its first and last inked one.
double blankShare(const QList<int>& profile)
{
    const auto inked = [](int count) { return count > 1; };
    const auto first = std::find_if(profile.begin(), profile.end(), inked);
    if (first == profile.end()) return 0;
    const auto last = std::find_if(profile.rbegin(), profile.rend(), inked).base();
    const auto span = std::distance(first, last);
    const auto blank = std::count_if(first, last, [&](int count) { return !inked(count); });
    return span > 0 ? double(blank) / double(span) : 0;
}

} // namespace

QString joinCjkRuns(const QString& text)
{
    const QList<uint> points = text.toUcs4();
    QList<uint> kept;
    kept.reserve(points.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (points[i] == ' ' && !kept.isEmpty() && isSetWithoutSpaces(kept.last())) {
            qsizetype next = i;
            while (next < points.size() && points[next] == ' ') ++next;
            if (next < points.size() && isSetWithoutSpaces(points[next])) {
                i = next - 1;
                continue;
            }
        }
        kept.append(points[i]);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

bool looksSetVertically(const QImage& image)
{
    // At about 75 dpi a line of text is a dozen pixels and the gaps between
    // lines a few: enough, and quick.
    const QImage grey = image.width() > 700
        ? image.convertToFormat(QImage::Format_Grayscale8).scaledToWidth(image.width() / 4, Qt::SmoothTransformation)
        : image.convertToFormat(QImage::Format_Grayscale8);
    const double blankRows = blankShare(inkProfile(grey, true));
    const double blankColumns = blankShare(inkProfile(grey, false));
    return blankColumns >= 0.15 && blankColumns > 2 * blankRows;
}

PageRecogniser::PageRecogniser() : PageRecogniser(Options{}) {}

PageRecogniser::PageRecogniser(const Options& options) : m_options(options)
{
    m_horizontal = startEngine(m_options.dataPath, "chi_sim+eng");
    if (!m_horizontal) m_horizontal = startEngine(m_options.dataPath, "chi_sim");
    if (!m_horizontal || !hasLanguage(*m_horizontal, "chi_sim")) throw RecognitionUnavailable();
}

PageRecogniser::~PageRecogniser() = default;

tesseract::TessBaseAPI& PageRecogniser::engineFor(bool vertical)
{
    if (!vertical) return *m_horizontal;
    // Loaded on the first page set in columns; without its model such pages
    // are read with the horizontal one, which still finds their characters.
    if (!m_verticalTried) {
        m_verticalTried = true;
        m_vertical = startEngine(m_options.dataPath, "chi_sim_vert");
        if (m_vertical && !hasLanguage(*m_vertical, "chi_sim_vert")) m_vertical.reset();
    }
    return m_vertical ? *m_vertical : *m_horizontal;
}

int PageRecogniser::dpiFor(QSizeF pageSize) const
{
    const double squareInches = pageSize.width() / 72.0 * pageSize.height() / 72.0;
    if (squareInches <= 0) return m_options.dpi;
    const int fitting = int(std::floor(std::sqrt(double(m_options.maxPixels) / squareInches)));
    return std::max(1, std::min(m_options.dpi, fitting));
}

RecognisedPage PageRecogniser::recognisePdfPage(const QString& path, int page)
{
    const std::unique_ptr<Poppler::Document> document = openPopplerDocument(path);
    if (page < 1 || page > document->numPages()) {
        throw PageRecognitionFailed(page, QStringLiteral("the document has %1 pages").arg(document->numPages()));
    }
    const std::unique_ptr<Poppler::Page> shown = document->page(page - 1);
    if (!shown) throw PageRecognitionFailed(page, QStringLiteral("Poppler cannot read it"));
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    const QSizeF size = shown->pageSizeF();
    const int dpi = dpiFor(size);
    // A damaged image stream draws as white paper, with no error returned:
    // only Poppler's messages while drawing tell it from a blank page.
    const int messagesBefore = popplerMessagesOnThisThread();
    const QImage drawn = shown->renderToImage(dpi, dpi);
    if (drawn.isNull()) throw PageRecognitionFailed(page, QStringLiteral("it cannot be drawn"));
    if (popplerMessagesOnThisThread() != messagesBefore) {
        throw PageRecognitionFailed(page, QStringLiteral("its content is damaged"));
    }
    return recogniseImage(drawn, size, page);
}

RecognisedPage PageRecogniser::recogniseImage(const QImage& image, QSizeF pageSize, int page)
{
    if (image.isNull() || pageSize.isEmpty()) throw PageRecognitionFailed(page, QStringLiteral("it has no image"));
    // White behind any transparency, then grey: what the engine reads best.
    QImage onPaper(image.size(), QImage::Format_RGB32);
    onPaper.fill(Qt::white);
    {
        QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < source.height(); ++y) {
            const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            auto* to = reinterpret_cast<QRgb*>(onPaper.scanLine(y));
            for (int x = 0; x < source.width(); ++x) {
                const QRgb c = from[x];
                const int cover = 255 - qAlpha(c);
                to[x] = qRgb(qRed(c) + cover, qGreen(c) + cover, qBlue(c) + cover);
            }
        }
    }
    const QImage grey = onPaper.convertToFormat(QImage::Format_Grayscale8);

    RecognisedPage result;
    result.pageSize = pageSize;
    result.dpi = int(std::lround(grey.width() * 72.0 / pageSize.width()));
    result.vertical = looksSetVertically(grey);
    tesseract::TessBaseAPI& engine = engineFor(result.vertical);
    keepRecognitionOnThisThread();
    engine.SetPageSegMode(tesseract::PSM_AUTO);
    engine.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    engine.SetSourceResolution(std::max(result.dpi, 70));
    if (engine.Recognize(nullptr) != 0) {
        engine.Clear();
        throw PageRecognitionFailed(page, QStringLiteral("the recognition engine gave up"));
    }

    const double toPointsX = pageSize.width() / grey.width();
    const double toPointsY = pageSize.height() / grey.height();
    QStringList lines;
    QString line;
    const std::unique_ptr<tesseract::ResultIterator> words(engine.GetIterator());
    if (words) {
        constexpr auto word = tesseract::RIL_WORD;
        do {
            if (words->Empty(word)) continue;
            if (words->IsAtBeginningOf(tesseract::RIL_TEXTLINE) && !line.isEmpty()) {
                lines.append(joinCjkRuns(line));
                line.clear();
            }
            const EngineText text{words->GetUTF8Text(word)};
            const QString wordText = text.toString();
            if (wordText.isEmpty()) continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            words->BoundingBox(word, &left, &top, &right, &bottom);
            result.words.append({wordText,
                                 QRectF(left * toPointsX, top * toPointsY, (right - left) * toPointsX,
                                        (bottom - top) * toPointsY),
                                 words->Confidence(word)});
            if (!line.isEmpty()) line += QLatin1Char(' ');
            line += wordText;
        } while (words->Next(word));
    }
    if (!line.isEmpty()) lines.append(joinCjkRuns(line));
    engine.Clear();
    result.text = lines.join(QLatin1Char('\n'));
    return result;
}

} // namespace kelvora
