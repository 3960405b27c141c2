/*
 * Holds at most one attached reader and emits changed() whenever that changes. dispose() clears
 * the reader, stops further emissions and disconnects every receiver of changed().
 */
#include "reading/reader_header_controller.h"

#include "reading/book_reader.h"

namespace kelvora {

BookReader* ReaderHeaderController::reader() const { return m_reader; }

QWidget* ReaderHeaderController::toolbar() const { return m_reader ? m_reader->header() : nullptr; }

void ReaderHeaderController::attach(BookReader* reader)
{
    if (m_disposed) return;
    m_reader = reader;
    refresh();
}

void ReaderHeaderController::detach(BookReader* reader)
{
    if (m_reader != reader) return;
    m_reader = nullptr;
    refresh();
}

void ReaderHeaderController::refresh()
{
    if (!m_disposed) Q_EMIT changed();
}

void ReaderHeaderController::dispose()
{
    m_disposed = true;
    m_reader = nullptr;
    disconnect(this, &ReaderHeaderController::changed, nullptr, nullptr);
}

} // namespace kelvora
