#pragma once

#include "notes/note.h"

#include <QList>
#include <QString>

namespace kelvora {

// Finds notes by what they say (the passage, the reader's words, an
// excerpt's interpretation), compared the way the shelf search compares a
// phrase with a page: line breaks joined, full-width forms and case folded.
// Each note's comparable text is made once, so filtering again at every
// keystroke costs only the search.
class NoteFilter {
public:
    explicit NoteFilter(QList<Note> notes);

    const QList<Note>& notes() const { return m_notes; }
    // The notes that hold `query`, in the order given; all of them for an
    // empty query.
    QList<Note> matching(const QString& query) const;

private:
    QList<Note> m_notes;
    QStringList m_texts;
};

} // namespace kelvora
