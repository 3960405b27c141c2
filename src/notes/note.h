#pragma once

#include "core/json_fields.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvora {

// What a note is: a marked passage, a marked passage with the reader's
// words, or a passage kept from an answer together with its interpretation.
enum class NoteKind { Highlight, Annotation, Excerpt };

// The four marker colours. Stored by key, never by position, so the list
// may grow or be reordered without changing what a stored note means.
enum class NoteColour { Yellow, Green, Blue, Pink };

QString noteKindKey(NoteKind kind);                  // "highlight", "annotation", "excerpt"
std::optional<NoteKind> noteKindFromKey(const QString& key);
QString noteColourKey(NoteColour colour);            // "yellow", "green", "blue", "pink"
std::optional<NoteColour> noteColourFromKey(const QString& key);

// The settled outcomes of a quote check as the history stores them
// ("verified", "partial", "notFound", "fileDiffers", "fileMissing",
// "unreadable"), so an excerpt carries its outcome in the same words.
const QStringList& quoteCheckOutcomeKeys();

// A fresh note id: a random UUID as text, without braces.
QString newNoteId();

// One note of a reader's notebook, tied to one book file by its fingerprint
// (the SHA-256 of the file), so it follows the file through a rename or a
// second import of the same file.
struct Note {
    QString id;
    QString fingerprint;                 // filled from the notebook it belongs to
    NoteKind kind = NoteKind::Highlight;
    NoteColour colour = NoteColour::Yellow;
    int page = 1;                        // 1-based; a text book's reader page
    QString passage;                     // the marked text, verbatim
    qsizetype start = 0;                 // [start, end) in the page's text, UTF-16 units
    qsizetype end = 0;
    // The passage's outline on a PDF page, in page points (origin top left);
    // empty for text books, and after the passage moved (the reader draws it
    // again from the offsets).
    QList<QRectF> outline;
    QString text;                        // the reader's own words
    QString quoteCheck;                  // excerpts: one of quoteCheckOutcomeKeys(), or empty
    QString interpretation;              // excerpts: the answer's interpretation
    qint64 createdMs = 0;                // UTC, milliseconds since the epoch
    qint64 updatedMs = 0;
    bool anchorLost = false;             // its passage was no longer found in the book

    bool operator==(const Note&) const = default;

    // The stored form, without the fingerprint (the notebook file holds it).
    Json toJson() const;
    // Throws FormatError for anything that is not a complete note.
    static Note fromJson(const Json& value, const QString& fingerprint);
};

// Notes in reading order: by page, then by where they start, then by age.
bool readsBefore(const Note& a, const Note& b);

} // namespace kelvora
