#include "standin/document_parser.h"

#include "core/files.h"
#include "core/json_fields.h"

#include <QRectF>
#include <QStringDecoder>
#include <QVariant>

#include <memory>
#include <mutex>
#include <poppler-qt6.h>

namespace kelvora::standin {
namespace {

QString suffixOf(const QString& fileName)
{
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

void quiet(const QString&, const QVariant&) {}

ParsedDocument parsePdf(const QString& path, const std::atomic<bool>* stopping)
{
    // Poppler reports every oddity of a file on stderr; the outcome says enough.
    static std::once_flag silenced;
    std::call_once(silenced, [] { Poppler::setDebugErrorFunction(&quiet, QVariant()); });
    ParsedDocument out;
    // One document per parse: Poppler is not thread-safe per document.
    const std::unique_ptr<Poppler::Document> pdf = Poppler::Document::load(path);
    if (!pdf) {
        out.failure = QStringLiteral("the PDF cannot be opened");
        return out;
    }
    if (pdf->isLocked()) {
        out.failure = QStringLiteral("the PDF is encrypted");
        return out;
    }
    const int count = pdf->numPages();
    out.pages.reserve(count);
    for (int page = 0; page < count; ++page) {
        if (stopping != nullptr && stopping->load()) return ParsedDocument{{}, {}, true};
        const std::unique_ptr<Poppler::Page> p = pdf->page(page);
        QString text = p ? p->text(QRectF()) : QString();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        out.pages.append(ParsedPage{page, text});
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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        out.failure = QStringLiteral("the text is not UTF-8");
        return out;
    }
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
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
    if (!in.is_array()) return pages;
    for (const Json& p : in) {
        pages.append(ParsedPage{static_cast<int>(requireInteger(p, "page")), requireText(p, "text")});
    }
    return pages;
}

} // namespace kelvora::standin
