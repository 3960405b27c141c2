#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kelvora {

class BookReader;

// Shares the open reader's header row (title, bookmarks, close) with the home
// screen's top bar. The reader attaches itself when it opens and detaches
// when it closes; the top bar redraws on changed().
class ReaderHeaderController : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The attached reader's header row, or null with no reader attached.
    QWidget* toolbar() const;
    BookReader* reader() const;

    void attach(BookReader* reader);
    void detach(BookReader* reader);   // only if it is the attached one
    void refresh();                    // nothing once disposed
    void dispose();

Q_SIGNALS:
    void changed();

private:
    QPointer<BookReader> m_reader;
    bool m_disposed = false;
};

} // namespace kelvora
