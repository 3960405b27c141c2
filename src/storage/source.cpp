/*
 * Reads a Source from either JSON representation through one template with the same required
 * fields, and turns the service's page numbers into PDF page numbers.
 */
#include "storage/source.h"

#include <algorithm>
#include <limits>

namespace kelvora {

namespace {

template <typename Node>
Source readSource(const Node& value)
{
    const auto& obj = requireObject(value, "source");
    Source source;
    source.id = requireText(obj, "id");
    source.book = Book::fromJson(requireObjectField(obj, "book"));
    source.text = requireText(obj, "text");
    source.pages = requireIntegerArray(obj, "pages");
    return source;
}

} // namespace

QList<int> Source::pdfPages() const
{
    QList<int> result;
    for (const qint64 page : pages) {
        // Excluding the int maximum keeps page + 1 within int. For example, [3, -1, 0, 3] gives
        // [4, 1, 4], then [1, 4].
        if (page >= 0 && page < std::numeric_limits<int>::max()) result.append(static_cast<int>(page + 1));
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

Source Source::fromJson(const Json& value) { return readSource(value); }

Source Source::fromJson(const JsonView& value) { return readSource(value); }

} // namespace kelvora
