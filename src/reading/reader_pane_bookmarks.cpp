// Bookmarking the page the PDF source pane shows: by the open reader when it
// holds the book, else straight into the reading memory; and the pages
// already marked, read once and then followed.
#include "reading/source_panes.h"

#include "reading/book_reader.h"
#include "reading/pdf_view.h"
#include "reading/source_pane_run.h"
#include "storage/reading_memory.h"
#include "storage/reading_position.h"

#include <QPointer>

#include <set>

namespace kelvora {

QCoro::Task<void> SourcePaneRun::readMarks(QPointer<ReaderPane> pane, ReadingMemory* memory, QString key)
{
    try {
        const ReadingPosition position = co_await memory->read(key);
        if (pane) pane->marksRead(std::set<qint64>(position.bookmarks.cbegin(), position.bookmarks.cend()));
    } catch (...) {
        // Told when the user asks for a bookmark.
    }
}

// No reader holds the book: the page is merged into the record in its
// write chain, so a save queued beside it cannot drop it.
QCoro::Task<void> SourcePaneRun::bookmark(QPointer<ReaderPane> pane, ReadingMemory* memory, QString key, int page)
{
    try {
        // A damaged record is never written over: told apart before the merge.
        co_await memory->read(key);
    } catch (...) {
        if (pane) pane->bookmarkDone(0, BookReader::recordUnreadable);
        co_return;
    }
    try {
        co_await memory->addBookmark(key, page);
    } catch (...) {
        if (pane) pane->bookmarkDone(0, BookReader::saveFailed);
        co_return;
    }
    if (pane) pane->bookmarkDone(page, {});
}

void ReaderPane::bookmarkPage()
{
    if (!m_view->isReady() || m_bookmarking || pageBookmarked(m_page)) return;
    const int page = m_page;
    if (m_bookmarks.openReader && m_bookmarks.openReader(m_key, page)) {
        bookmarkDone(page, {});
        return;
    }
    if (m_bookmarks.memory == nullptr) return;
    m_bookmarking = true;
    render();
    SourcePaneRun::bookmark(QPointer<ReaderPane>(this), m_bookmarks.memory, m_key, page);
}

void ReaderPane::marksRead(std::set<qint64> marks)
{
    // A change seen since the read started is newer than what it read.
    if (m_marksFollowed) return;
    m_marks = std::move(marks);
    render();
}

void ReaderPane::bookmarkDone(int page, QString message)
{
    m_bookmarking = false;
    if (page > 0) m_marks.insert(page);
    m_bookmarkMessage = std::move(message);
    render();
    Q_EMIT bookmarked();
}

} // namespace kelvora
