#include "standin/document_parser.h"

#include "booktext/page_recognition.h"
#include "booktext/pdf_page_texts.h"
#include "booktext/scanned_pages.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_fields.h"

#include <QStringDecoder>

#include <optional>

namespace kelvora::standin {
namespace {

QString suffixOf(const QString& fileName)
{
    // Only the part after the last dot counts, lower-cased: "a.tar.PDF" gives "pdf". A name
    // without a dot gives an empty suffix, which is reported as unsupported.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

bool hasReadableText(const QList<ParsedPage>& pages)
{
    for (const ParsedPage& p : pages) {
        if (!p.text.trimmed().isEmpty()) return true;
    }
    return false;
}

// The pages of a scanned book (images of print, no text layer) recognised
// here as the app recognises them on the reader's computer, so that offline
// answers can cite the book. Without the recognition data those pages stay
// empty. False when `stopping` was set meanwhile.
bool recogniseScannedPages(const QString& path, QStringList& texts, const std::atomic<bool>* stopping)
{
    // A null `stopping` pointer means the work is never cancelled.
    const auto wanted = [stopping] { return stopping == nullptr || !stopping->load(); };
    // The cheap check on the extracted texts runs first, so the page survey and the recognition
    // engine are set up only for files that may be scans.
    if (!mayBeScanned(texts)) return true;
    const ScanSurvey survey = surveyScannedPages(path, wanted);
    if (!survey.complete) return false;
    if (!survey.isScan()) return true;
    std::optional<PageRecogniser> engine;
    try {
        engine.emplace();
    } catch (const RecognitionUnavailable&) {
        qWarning("a scanned PDF is parsed without recognition: the Chinese recognition data is not installed");
        return true;
    }
    // Survey page numbers start at 1 while `texts` starts at 0, hence `page - 1`. A page whose
    // recognition fails keeps whatever text extraction gave it, and the loop goes on.
    for (const int page : survey.pagesNeedingRecognition) {
        if (!wanted()) return false;
        try {
            if (page <= texts.size()) texts[page - 1] = engine->recognisePdfPage(path, page).text;
        } catch (const PageRecognitionFailed&) {
            qWarning("page %d of a scanned PDF could not be recognised", page);
        }
    }
    return true;
}

ParsedDocument parsePdf(const QString& path, const std::atomic<bool>* stopping)
{
    // The same page texts the app reads (the physical layout), so a quote the
    // stand-in cites is found where the app looks for it.
    ParsedDocument out;
    bool stopped = false;
    QStringList texts;
    try {
        // The callback records the cancellation in `stopped`, which is read after reading ends.
        texts = readPdfPageTexts(path, [&] {
            stopped = stopping != nullptr && stopping->load();
            return !stopped;
        });
    } catch (const PdfLocked&) {
        out.failure = QStringLiteral("the PDF is encrypted");
        return out;
    } catch (const KelvoraError&) {
        out.failure = QStringLiteral("the PDF cannot be opened");
        return out;
    }
    // Neither a cancelled read nor a cancelled recognition carries pages or a failure message; the
    // third field of the result is set instead.
    if (stopped) return ParsedDocument{{}, {}, true};
    if (!recogniseScannedPages(path, texts, stopping)) return ParsedDocument{{}, {}, true};
    out.pages.reserve(texts.size());
    for (qsizetype page = 0; page < texts.size(); ++page) {
        QString text = texts[page];
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        out.pages.append(ParsedPage{static_cast<int>(page), text});
    }
    if (!hasReadableText(out.pages)) {
        out.pages.clear();
        out.failure = QStringLiteral("the PDF holds no readable text");
    }
    return out;
}

ParsedDocument parseText(const QString& path)
{
    ParsedDocument out;
    const QByteArray bytes = files::readAll(path);
    // The decoder is stateless, so any malformed byte sequence sets `hasError` and rejects the
    // whole file.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        out.failure = QStringLiteral("the text is not UTF-8");
        return out;
    }
    // A leading byte-order mark is removed so it does not become part of the first chunk.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Page -1 marks text with no pages; `chunkPages` gives its chunks an empty page list.
    out.pages.append(ParsedPage{-1, text});
    if (!hasReadableText(out.pages)) {
        out.pages.clear();
        out.failure = QStringLiteral("the text is empty");
    }
    return out;
}

} // namespace

ParsedDocument parseDocument(const QString& path, const QString& fileName, const std::atomic<bool>* stopping)
{
    const QString suffix = suffixOf(fileName);
    try {
        if (suffix == QLatin1String("pdf")) return parsePdf(path, stopping);
        if (suffix == QLatin1String("txt") || suffix == QLatin1String("md") || suffix == QLatin1String("markdown")) {
            return parseText(path);
        }
    } catch (const std::exception&) {
        return ParsedDocument{{}, QStringLiteral("the file cannot be read")};
    }
    return ParsedDocument{{}, QStringLiteral("unsupported file type")};
}

QByteArray pagesToJson(const QList<ParsedPage>& pages)
{
    Json out = Json::array();
    for (const ParsedPage& p : pages) out.push_back(Json{{"page", p.page}, {"text", jsonText(p.text)}});
    return dumpJson(out);
}

QList<ParsedPage> pagesFromJson(const QByteArray& json)
{
    const Json in = parseJson(json);
    QList<ParsedPage> pages;
    // Anything other than a JSON array yields no pages; otherwise each element must have an
    // integer "page" and a text "text".
    if (!in.is_array()) return pages;
    for (const Json& p : in) {
        pages.append(ParsedPage{static_cast<int>(requireInteger(p, "page")), requireText(p, "text")});
    }
    return pages;
}

} // namespace kelvora::standin
