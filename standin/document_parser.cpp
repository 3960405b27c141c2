#include "standin/document_parser.h"

#include "core/files.h"
#include "core/json_fields.h"

#include <QPdfDocument>
#include <QStringDecoder>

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

ParsedDocument parsePdf(const QString& path, const std::atomic<bool>* stopping)
{
    ParsedDocument out;
    QPdfDocument pdf;
    const QPdfDocument::Error error = pdf.load(path);
    if (error != QPdfDocument::Error::None) {
        out.failure = error == QPdfDocument::Error::IncorrectPassword ? QStringLiteral("the PDF is encrypted")
                                                                      : QStringLiteral("the PDF cannot be opened");
        return out;
    }
    const int count = pdf.pageCount();
    out.pages.reserve(count);
    for (int page = 0; page < count; ++page) {
        if (stopping != nullptr && stopping->load()) return ParsedDocument{{}, {}, true};
        QString text = pdf.getAllText(page).text();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        out.pages.append(ParsedPage{page, text});
    }
    pdf.close();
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
