#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace kelvora {

// Where the reader stopped in one book and which pages were bookmarked. The
// PDF fields stay absent for a text book and for a PDF whose view was never
// captured; the text fields keep their defaults for a PDF.
struct ReadingPosition {
    static constexpr int maxPage = 1000000;
    static constexpr double defaultFontSize = 19;
    static constexpr double minFontSize = 12;
    static constexpr double maxFontSize = 32;

    int page = 1;
    std::optional<double> zoom;
    std::optional<double> centerX;          // document coordinates at zoom 1
    std::optional<double> centerY;
    std::optional<double> viewportWidth;    // logical pixels when `zoom` was taken
    double textOffset = 0;                  // scroll offset in the current text page
    double fontSize = defaultFontSize;
    QList<qint64> bookmarks;                // ascending, distinct, each ≥ 1 (any size)

    // Adds `page` to the bookmarks in its place; false when it was there.
    bool addBookmark(qint64 page);

    // The record file's content: compact UTF-8 JSON, keys in a fixed order,
    // textOffset and fontSize with a fraction part.
    QByteArray encode() const;

    // Reads a record by the stored rules (clamping out-of-range values);
    // throws FormatError "Invalid reading record" or "Invalid bookmark" for a
    // record that breaks them, or the JSON decoder's failure.
    static ReadingPosition decode(const QByteArray& utf8);

    bool operator==(const ReadingPosition&) const = default;
};

// The zoom to use for a saved PDF view in a viewport of `viewportWidth`:
// the saved zoom when the viewport kept its width, the smaller of the saved
// zoom and fit-to-width for an old record without a width, else fit-to-width.
double restoredReadingZoom(std::optional<double> savedViewportWidth, std::optional<double> savedZoom,
                           double documentWidth, double viewportWidth);

// Whether a saved viewport width still describes a viewport of `viewportWidth`.
bool sameViewportWidth(std::optional<double> savedViewportWidth, double viewportWidth);

} // namespace kelvora
