/*
 * Encodes and decodes reading records and chooses the zoom for restoring a PDF view. decode reads
 * the text through a JSON view so integers keep their exact value, then normalises each field
 * rather than rejecting it where it can: the page is clamped, a non-positive zoom is dropped, the
 * text offset is floored at 0 and the font size is clamped. Only a bad page or bookmark list, or a
 * non-object root, throws FormatError. encode writes the same fields in a fixed order.
 */
#include "storage/reading_position.h"

#include "core/errors.h"
#include "core/json_view.h"
#include "core/json_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvora {
namespace {

const QString invalidRecord = QStringLiteral("Invalid reading record");
const QString invalidBookmark = QStringLiteral("Invalid bookmark");

std::optional<double> finiteNumber(const JsonView& obj, const char* key)
{
    const std::optional<JsonView> value = obj.field(key);
    if (!value || !value->isNumber()) return std::nullopt;
    const double v = value->number();
    // NaN or infinity counts as absent, the same as a missing field.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// A JSON integer of any length: those beyond 64 bits stand at the end of the
// range on their side, so the clamps below still place them.
std::int64_t wholeNumber(const JsonView& value)
{
    if (const std::optional<qint64> v = value.integer()) return *v;
    // For example, a huge positive page becomes the 64-bit maximum and then maxPage; a huge
    // negative bookmark becomes the minimum and is rejected below.
    return value.negative() ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

int readPositionPage(const JsonView& obj)
{
    const std::optional<JsonView> page = obj.field("page");
    if (!page || !page->isInteger()) throw FormatError(invalidRecord);
    // For example, page 0 becomes 1 and page 5000000 becomes 1000000.
    return static_cast<int>(std::clamp<std::int64_t>(wholeNumber(*page), 1, ReadingPosition::maxPage));
}

QList<qint64> readBookmarks(const JsonView& obj)
{
    const std::optional<JsonView> list = obj.field("bookmarks");
    if (!list || !list->isArray()) throw FormatError(invalidRecord);
    QList<qint64> pages;
    for (const JsonView& element : *list) {
        if (!element.isInteger()) throw FormatError(invalidBookmark);
        const std::int64_t page = wholeNumber(element);
        // A bookmark below 1 rejects the whole record, unlike the page, which is clamped.
        if (page < 1) throw FormatError(invalidBookmark);
        // Duplicates are kept once, then sorted: [5, 2, 5] becomes [2, 5].
        if (!pages.contains(page)) pages.append(page);
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

} // namespace

bool ReadingPosition::addBookmark(qint64 page)
{
    if (bookmarks.contains(page)) return false;
    // lower_bound keeps the list ascending; it relies on the list already being sorted, as decode
    // leaves it.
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
    for (const qint64 p : bookmarks) w.value(p);
    w.endArray();
    w.endObject();
    return out;
}

ReadingPosition ReadingPosition::decode(const QByteArray& utf8)
{
    // Read from the text itself: a JSON integer stays an integer whatever
    // its length (a DOM turns one beyond 64 bits into a float).
    const JsonDocumentView parsed = JsonDocumentView::parse(utf8);
    const JsonView doc = parsed.root();
    if (!doc.isObject()) throw FormatError(invalidRecord);
    ReadingPosition p;
    p.page = readPositionPage(doc);
    p.zoom = finiteNumber(doc, "zoom");
    // A zoom of 0 or below is treated as never captured.
    if (p.zoom && *p.zoom <= 0) p.zoom.reset();
    p.viewportWidth = finiteNumber(doc, "viewportWidth");
    p.centerX = finiteNumber(doc, "centerX");
    p.centerY = finiteNumber(doc, "centerY");
    // A missing or negative offset becomes 0.
    p.textOffset = std::max(0.0, finiteNumber(doc, "textOffset").value_or(0));
    // For example, 40 becomes 32, 8 becomes 12 and a missing size becomes 19.
    p.fontSize = std::clamp(finiteNumber(doc, "fontSize").value_or(defaultFontSize), minFontSize, maxFontSize);
    p.bookmarks = readBookmarks(doc);
    return p;
}

bool sameViewportWidth(std::optional<double> savedViewportWidth, double viewportWidth)
{
    // Widths within one logical pixel count as the same; an absent width never matches.
    return savedViewportWidth && std::abs(*savedViewportWidth - viewportWidth) < 1;
}

double restoredReadingZoom(std::optional<double> savedViewportWidth, std::optional<double> savedZoom,
                           double documentWidth, double viewportWidth)
{
    // For example, with viewport 800 and document 600, fit is 1.333: a saved zoom 2 at width 800.4
    // gives 2, a saved zoom 2 with no width gives 1.333, and a saved width of 1000 gives 1.333.
    const double fit = viewportWidth / documentWidth;
    if (savedZoom && sameViewportWidth(savedViewportWidth, viewportWidth)) return *savedZoom;
    if (savedZoom && !savedViewportWidth) return std::min(*savedZoom, fit);
    return fit;
}

} // namespace kelvora
