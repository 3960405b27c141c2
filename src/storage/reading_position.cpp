#include "storage/reading_position.h"

#include "core/errors.h"
#include "core/json_fields.h"
#include "core/json_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvora {
namespace {

const QString invalidRecord = QStringLiteral("Invalid reading record");
const QString invalidBookmark = QStringLiteral("Invalid bookmark");

std::optional<double> finiteNumber(const Json& obj, const char* key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// A JSON integer as a signed value; the parser keeps non-negative numbers
// unsigned, and those beyond the signed range are simply very large.
std::int64_t integerOf(const Json& value)
{
    if (!value.is_number_unsigned()) return value.get<std::int64_t>();
    const std::uint64_t u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                   : static_cast<std::int64_t>(u);
}

int readPage(const Json& obj)
{
    const auto it = obj.find("page");
    if (it == obj.end() || !it->is_number_integer()) throw FormatError(invalidRecord);
    return static_cast<int>(std::clamp<std::int64_t>(integerOf(*it), 1, ReadingPosition::maxPage));
}

QList<int> readBookmarks(const Json& obj)
{
    const auto it = obj.find("bookmarks");
    if (it == obj.end() || !it->is_array()) throw FormatError(invalidRecord);
    QList<int> pages;
    for (const Json& element : *it) {
        if (!element.is_number_integer()) throw FormatError(invalidBookmark);
        const std::int64_t v = integerOf(element);
        if (v < 1 || v > std::numeric_limits<int>::max()) throw FormatError(invalidBookmark);
        const int page = static_cast<int>(v);
        if (!pages.contains(page)) pages.append(page);
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

} // namespace

bool ReadingPosition::addBookmark(int page)
{
    if (bookmarks.contains(page)) return false;
    bookmarks.insert(std::lower_bound(bookmarks.begin(), bookmarks.end(), page), page);
    return true;
}

QByteArray ReadingPosition::encode() const
{
    QByteArray out;
    JsonStreamWriter w(out);
    w.beginObject();
    w.key("page"), w.value(page);
    w.key("zoom"), w.value(zoom);
    w.key("viewportWidth"), w.value(viewportWidth);
    w.key("centerX"), w.value(centerX);
    w.key("centerY"), w.value(centerY);
    w.key("textOffset"), w.value(textOffset);
    w.key("fontSize"), w.value(fontSize);
    w.key("bookmarks");
    w.beginArray();
    for (const int p : bookmarks) w.value(p);
    w.endArray();
    w.endObject();
    return out;
}

ReadingPosition ReadingPosition::decode(const QByteArray& utf8)
{
    const Json doc = parseJson(utf8);
    if (!doc.is_object()) throw FormatError(invalidRecord);
    ReadingPosition p;
    p.page = readPage(doc);
    p.zoom = finiteNumber(doc, "zoom");
    if (p.zoom && *p.zoom <= 0) p.zoom.reset();
    p.viewportWidth = finiteNumber(doc, "viewportWidth");
    p.centerX = finiteNumber(doc, "centerX");
    p.centerY = finiteNumber(doc, "centerY");
    p.textOffset = std::max(0.0, finiteNumber(doc, "textOffset").value_or(0));
    p.fontSize = std::clamp(finiteNumber(doc, "fontSize").value_or(defaultFontSize), minFontSize, maxFontSize);
    p.bookmarks = readBookmarks(doc);
    return p;
}

bool sameViewportWidth(std::optional<double> savedViewportWidth, double viewportWidth)
{
    return savedViewportWidth && std::abs(*savedViewportWidth - viewportWidth) < 1;
}

double restoredReadingZoom(std::optional<double> savedViewportWidth, std::optional<double> savedZoom,
                           double documentWidth, double viewportWidth)
{
    const double fit = viewportWidth / documentWidth;
    if (savedZoom && sameViewportWidth(savedViewportWidth, viewportWidth)) return *savedZoom;
    if (savedZoom && !savedViewportWidth) return std::min(*savedZoom, fit);
    return fit;
}

} // namespace kelvora
