#pragma once

#include "booktext/recogniser_library.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace kelvora {

class PageTextFiles;

// What the recognising thread and the app share about scanned books: how
// far each has come, which are held, whether recognition is on and whether
// it can run at all. Guarded by its mutex; `moved` is called on the
// recognising thread (the app posts it on to its own).
struct RecognitionBoard {
    struct Book {
        int done = 0;
        int total = 0;
    };

    std::mutex mutex;
    QHash<QString, Book> books;      // fingerprint → progress
    QSet<QString> paused;
    bool enabled = true;
    bool unavailable = false;        // the data is not installed: off for this run
    bool closed = false;             // the library is gone: stop after the page at hand
    PageRecogniserFactory recognisers;
    std::function<void(const QString& fingerprint)> moved;

    bool mayGoOn(const QString& fingerprint);
};

// Recognises the pages of the book at `path` that its stored page texts
// list as still to do, in order, storing each as soon as it is read, until
// none is left or the book is held, changed or gone. Blocking: run on the
// recognising thread. The stored listeners hear of it every few pages and
// at the end.
void recognisePendingPages(std::shared_ptr<RecognitionBoard> board, std::shared_ptr<PageTextFiles> store, QString path,
                           QString fingerprint);

} // namespace kelvora
