/*
 * Converts notes to and from their stored JSON form and orders them for reading. Kinds and colours
 * map to fixed text keys through two small tables; a key lookup returns none for an unknown key,
 * and an enum lookup falls back to the table's first key. fromJson checks each field in turn and
 * throws FormatError at the first one that is missing, mistyped or out of range. A note it returns
 * therefore has a nonempty id, a page of at least 1, offsets with 0 <= start <= end, and a quote
 * check that is empty or a known outcome key. readsBefore is the ordering the notebook files sort
 * by.
 */
#include "notes/note.h"

#include "core/errors.h"

#include <QUuid>

#include <array>
#include <cmath>
#include <limits>

namespace kelvora {
namespace {

struct KindKey {
    NoteKind kind;
    const char* key;
};

constexpr std::array<KindKey, 3> kindKeys{{
    {NoteKind::Highlight, "highlight"},
    {NoteKind::Annotation, "annotation"},
    {NoteKind::Excerpt, "excerpt"},
}};

struct ColourKey {
    NoteColour colour;
    const char* key;
};

constexpr std::array<ColourKey, 4> colourKeys{{
    {NoteColour::Yellow, "yellow"},
    {NoteColour::Green, "green"},
    {NoteColour::Blue, "blue"},
    {NoteColour::Pink, "pink"},
}};

// Each outline coordinate must be a JSON number and finite, so NaN or an infinity in a stored
// rectangle throws instead of being read in.
double requireFiniteNumber(const Json& value)
{
    if (!value.is_number()) throw FormatError(QStringLiteral("note outline"));
    const double number = value.get<double>();
    if (!std::isfinite(number)) throw FormatError(QStringLiteral("note outline"));
    return number;
}

// Each entry must be a four-number array in the order toJson writes, [x, y, width, height]; for
// example [72, 100, 200, 14] becomes QRectF(72, 100, 200, 14). Any other shape throws rather than
// being skipped.
QList<QRectF> readOutline(const Json& obj)
{
    QList<QRectF> outline;
    for (const Json& rect : requireArray(obj, "outline")) {
        if (!rect.is_array() || rect.size() != 4) throw FormatError(QStringLiteral("note outline"));
        outline.append(QRectF(requireFiniteNumber(rect[0]), requireFiniteNumber(rect[1]), requireFiniteNumber(rect[2]),
                              requireFiniteNumber(rect[3])));
    }
    return outline;
}

} // namespace

QString noteKindKey(NoteKind kind)
{
    for (const KindKey& k : kindKeys) {
        if (k.kind == kind) return QLatin1String(k.key);
    }
    // Reached only for a value outside the table, which is then written as the first key,
    // "highlight".
    return QLatin1String(kindKeys[0].key);
}

std::optional<NoteKind> noteKindFromKey(const QString& key)
{
    for (const KindKey& k : kindKeys) {
        // The match is exact and case-sensitive, so "Highlight" yields none and fromJson throws.
        if (key == QLatin1String(k.key)) return k.kind;
    }
    return std::nullopt;
}

QString noteColourKey(NoteColour colour)
{
    for (const ColourKey& c : colourKeys) {
        if (c.colour == colour) return QLatin1String(c.key);
    }
    // A colour outside the table is written as the first key, "yellow".
    return QLatin1String(colourKeys[0].key);
}

std::optional<NoteColour> noteColourFromKey(const QString& key)
{
    for (const ColourKey& c : colourKeys) {
        if (key == QLatin1String(c.key)) return c.colour;
    }
    return std::nullopt;
}

const QStringList& quoteCheckOutcomeKeys()
{
    // Built once on first use and returned by reference; fromJson checks every stored quote check
    // against it.
    static const QStringList keys{QStringLiteral("verified"),    QStringLiteral("partial"),
                                  QStringLiteral("notFound"),    QStringLiteral("fileDiffers"),
                                  QStringLiteral("fileMissing"), QStringLiteral("unreadable")};
    return keys;
}

QString newNoteId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

Json Note::toJson() const
{
    Json out = Json::object();
    out["id"] = jsonText(id);
    out["kind"] = jsonText(noteKindKey(kind));
    out["colour"] = jsonText(noteColourKey(colour));
    out["page"] = page;
    out["start"] = static_cast<qint64>(start);
    out["end"] = static_cast<qint64>(end);
    out["passage"] = jsonText(passage);
    Json rects = Json::array();
    // Written as [x, y, width, height], the order readOutline expects when reading back.
    for (const QRectF& r : outline) rects.push_back(Json::array({r.x(), r.y(), r.width(), r.height()}));
    out["outline"] = std::move(rects);
    out["text"] = jsonText(text);
    out["quoteCheck"] = jsonText(quoteCheck);
    out["interpretation"] = jsonText(interpretation);
    out["created"] = createdMs;
    out["updated"] = updatedMs;
    out["anchorLost"] = anchorLost;
    return out;
}

Note Note::fromJson(const Json& value, const QString& fingerprint)
{
    const Json& obj = requireObject(value, "note");
    Note note;
    note.id = requireText(obj, "id");
    if (note.id.isEmpty()) throw FormatError(QStringLiteral("note id"));
    // The fingerprint is not in a note's JSON; it comes from the caller, which is why toJson
    // leaves it out.
    note.fingerprint = fingerprint;
    const std::optional<NoteKind> kind = noteKindFromKey(requireText(obj, "kind"));
    if (!kind) throw FormatError(QStringLiteral("note kind"));
    note.kind = *kind;
    const std::optional<NoteColour> colour = noteColourFromKey(requireText(obj, "colour"));
    if (!colour) throw FormatError(QStringLiteral("note colour"));
    note.colour = *colour;
    const qint64 page = requireInteger(obj, "page");
    // The page is checked as a 64-bit value before narrowing, so a stored page above INT_MAX
    // throws instead of wrapping, as do 0 and negative pages.
    if (page < 1 || page > std::numeric_limits<int>::max()) throw FormatError(QStringLiteral("note page"));
    note.page = static_cast<int>(page);
    note.start = requireInteger(obj, "start");
    note.end = requireInteger(obj, "end");
    // An empty range (start == end) is accepted; a negative start, or an end before the start,
    // throws.
    if (note.start < 0 || note.end < note.start) throw FormatError(QStringLiteral("note offsets"));
    note.passage = requireText(obj, "passage");
    note.outline = readOutline(obj);
    note.text = requireText(obj, "text");
    note.quoteCheck = requireText(obj, "quoteCheck");
    // An empty quote check is accepted whatever the note's kind; a nonempty one must match a key
    // exactly, so "verified" passes and "Verified" throws.
    if (!note.quoteCheck.isEmpty() && !quoteCheckOutcomeKeys().contains(note.quoteCheck)) {
        throw FormatError(QStringLiteral("note quote check"));
    }
    note.interpretation = requireText(obj, "interpretation");
    note.createdMs = requireInteger(obj, "created");
    note.updatedMs = requireInteger(obj, "updated");
    // anchorLost must be present and a JSON boolean; 0 or "false" throws rather than being
    // coerced.
    if (!obj.contains("anchorLost") || !obj["anchorLost"].is_boolean()) throw FormatError(QStringLiteral("note anchorLost"));
    note.anchorLost = obj["anchorLost"].get<bool>();
    return note;
}

// Compares page, then start offset, then creation time, then id as text. For example, two notes on
// page 3 that both start at offset 10 are ordered by createdMs, and only equal times fall back to
// the ids.
bool readsBefore(const Note& a, const Note& b)
{
    if (a.page != b.page) return a.page < b.page;
    if (a.start != b.start) return a.start < b.start;
    if (a.createdMs != b.createdMs) return a.createdMs < b.createdMs;
    return a.id < b.id;
}

} // namespace kelvora
