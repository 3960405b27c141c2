#include "notes/note_filter.h"

#include "booktext/search_text.h"

namespace kelvora {
namespace {

QString comparableField(const QString& text) { return searchText::comparable(searchText::joinLines(text).text); }

} // namespace

NoteFilter::NoteFilter(QList<Note> notes) : m_notes(std::move(notes))
{
    m_texts.reserve(m_notes.size());
    for (const Note& note : m_notes) {
        // A character no query holds stands between the fields, so a query
        // never matches across two of them.
        const QChar between(u'\0');
        m_texts.append(comparableField(note.passage) + between + comparableField(note.text) + between
                       + comparableField(note.interpretation));
    }
}

QList<Note> NoteFilter::matching(const QString& query) const
{
    const QString wanted = searchText::queryForm(query);
    if (wanted.isEmpty()) return m_notes;
    QList<Note> out;
    for (qsizetype i = 0; i < m_notes.size(); ++i) {
        if (m_texts[i].contains(wanted)) out.append(m_notes[i]);
    }
    return out;
}

} // namespace kelvora
