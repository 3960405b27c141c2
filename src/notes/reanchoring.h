#pragma once

#include "notes/note.h"

#include <QList>
#include <QStringList>

namespace kelvora {

// What anchoring a note again in a book's current text did.
enum class AnchorOutcome {
    Kept,          // its passage still stands at its offsets on its page
    MovedOnPage,   // found elsewhere on its page (the occurrence nearest its old offset)
    MovedPage,     // found on a page within two of its own
    Lost,          // found nowhere near: page and offsets kept, anchorLost set
};

struct Reanchored {
    Note note;
    AnchorOutcome outcome = AnchorOutcome::Kept;
};

// Anchors a note again in `pages` (page 1 first), as after a book's text was
// rebuilt (a new layout, a better recognition). Passages are compared the
// way the shelf search compares a phrase with a page (line breaks joined,
// full-width forms and case folded), so a change of line breaks or spacing
// alone loses no anchor. On another page the first occurrence is taken when
// the page follows the note's, the last when it precedes it, the nearer
// page first (the earlier of two at one distance). A note that moves loses
// its outline (the reader draws it again from the offsets); a note found
// again is no longer lost. A note without passage text is kept as it is.
Reanchored reanchorNote(const Note& note, const QStringList& pages);

// The same for many notes, each page's comparable form made once.
QList<Reanchored> reanchorNotes(const QList<Note>& notes, const QStringList& pages);

} // namespace kelvora
