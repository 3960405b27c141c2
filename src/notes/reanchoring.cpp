/*
 * Finds each note's passage again in a book's rebuilt page texts. anchorOne tries the note's own
 * offsets first, then the nearest match on its page, then pages one and two away, and otherwise
 * marks the note lost. AnchorPages supplies page text and match ranges. It builds each page's
 * comparable form on first request and reuses it for later notes, so reanchorNotes shares one
 * instance across all notes.
 */
#include "notes/reanchoring.h"

#include "booktext/search_text.h"

#include <cstdlib>
#include <optional>
#include <vector>

namespace kelvora {
namespace {

namespace anchorSearch = kelvora::searchText;

// The pages of a book in the form passages are compared in, each made once
// and only when a note asks for it.
class AnchorPages {
public:
    explicit AnchorPages(const QStringList& pages) : m_pages(pages), m_forms(static_cast<size_t>(pages.size())) {}

    // Pages are numbered from 1. Page 0, negative pages and pages past the end count as absent, so
    // searching them finds nothing.
    bool has(int page) const { return page >= 1 && page <= m_pages.size(); }
    const QString& text(int page) const { return m_pages[page - 1]; }

    // Every occurrence of `wanted` (query form) on a page, as ranges of the
    // page's own text, in page order.
    QList<anchorSearch::Range> occurrences(int page, const QString& wanted)
    {
        QList<anchorSearch::Range> out;
        if (!has(page)) return out;
        std::optional<Form>& form = m_forms[static_cast<size_t>(page - 1)];
        if (!form) {
            anchorSearch::JoinedText joined = anchorSearch::joinLines(text(page));
            QString comparable = anchorSearch::comparable(joined.text);
            form = Form{std::move(joined), std::move(comparable)};
        }
        for (const anchorSearch::Match& match : anchorSearch::findMatches(form->comparable, wanted)) {
            // Match positions are in the comparable text. origin maps them back to offsets in the
            // page's own text, and the range spans from the first matched character to the last,
            // taking in any line breaks joined between them.
            const qsizetype first = form->joined.origin[match.start];
            const qsizetype last = form->joined.origin[match.start + match.length - 1];
            out.append(anchorSearch::Range{first, last - first + 1});
        }
        return out;
    }

private:
    struct Form {
        anchorSearch::JoinedText joined;
        QString comparable;
    };
    // This is a reference, so an AnchorPages must not outlive the list it was built from; both
    // callers keep it local.
    const QStringList& m_pages;
    std::vector<std::optional<Form>> m_forms;
};

bool standsAt(const QString& page, const Note& note, const QString& wanted)
{
    // Offsets past the page's end, or an empty or reversed range, cannot hold the passage.
    if (note.end > page.size() || note.start >= note.end) return false;
    return anchorSearch::queryForm(page.mid(note.start, note.end - note.start)) == wanted;
}

Reanchored movedTo(const Note& note, int page, const anchorSearch::Range& range, AnchorOutcome outcome)
{
    Reanchored out{note, outcome};
    out.note.page = page;
    out.note.start = range.start;
    out.note.end = range.start + range.length;
    out.note.outline.clear();
    out.note.anchorLost = false;
    return out;
}

Reanchored anchorOne(const Note& note, AnchorPages& pages)
{
    const QString wanted = anchorSearch::queryForm(note.passage);
    if (wanted.isEmpty()) return Reanchored{note, AnchorOutcome::Kept};

    if (pages.has(note.page) && standsAt(pages.text(note.page), note, wanted)) {
        Reanchored out{note, AnchorOutcome::Kept};
        out.note.anchorLost = false;
        return out;
    }

    const QList<anchorSearch::Range> here = pages.occurrences(note.page, wanted);
    if (!here.isEmpty()) {
        const anchorSearch::Range* nearest = &here.front();
        for (const anchorSearch::Range& range : here) {
            // Strict less-than keeps the earlier occurrence on a tie. Example: with old start 40
            // and occurrences at 10 and 60, the distances are 30 and 20, so 60 is taken.
            if (std::llabs(range.start - note.start) < std::llabs(nearest->start - note.start)) nearest = &range;
        }
        return movedTo(note, note.page, *nearest, AnchorOutcome::MovedOnPage);
    }

    // For a note on page 5, the search order is page 4 (last match), 6 (first), 3 (last), then 7
    // (first).
    for (int distance = 1; distance <= 2; ++distance) {
        const int before = note.page - distance;
        const QList<anchorSearch::Range> earlier = pages.occurrences(before, wanted);
        if (!earlier.isEmpty()) return movedTo(note, before, earlier.back(), AnchorOutcome::MovedPage);
        const int after = note.page + distance;
        const QList<anchorSearch::Range> later = pages.occurrences(after, wanted);
        if (!later.isEmpty()) return movedTo(note, after, later.front(), AnchorOutcome::MovedPage);
    }

    Reanchored lost{note, AnchorOutcome::Lost};
    lost.note.anchorLost = true;
    return lost;
}

} // namespace

Reanchored reanchorNote(const Note& note, const QStringList& pages)
{
    AnchorPages forms(pages);
    return anchorOne(note, forms);
}

QList<Reanchored> reanchorNotes(const QList<Note>& notes, const QStringList& pages)
{
    AnchorPages forms(pages);
    QList<Reanchored> out;
    out.reserve(notes.size());
    for (const Note& note : notes) out.append(anchorOne(note, forms));
    return out;
}

} // namespace kelvora
