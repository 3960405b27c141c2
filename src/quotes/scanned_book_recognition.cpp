#include "quotes/scanned_book_recognition.h"

#include "storage/file_stamp.h"
#include "storage/page_text_store.h"

#include "booktext/scanned_pages.h"

#include <QDebug>
#include <QElapsedTimer>

namespace kelvora {
namespace {

// Followers of the stored texts (the shelf index reads the whole book again)
// hear of a scanned book every this many pages, and when it is done.
constexpr int announceEvery = 10;

void setRecognised(StoredPageTexts& texts, int page, const RecognisedPage& recognised)
{
    const qsizetype index = page - 1;
    for (QStringList* order : {&texts.pages, &texts.readingPages, &texts.contentPages}) {
        if (index < order->size()) (*order)[index] = recognised.text;
    }
    texts.recognisedWords.insert(page, recognised.words);
}

void tell(RecognitionBoard& board, const QString& fingerprint, const StoredPageTexts* texts)
{
    std::function<void(const QString&)> moved;
    {
        const std::lock_guard<std::mutex> lock(board.mutex);
        if (texts != nullptr) {
            const int total = texts->recognitionTotal();
            board.books.insert(fingerprint, {total - int(texts->recognitionPending.size()), total});
        }
        // A library gone meanwhile has nobody left to tell.
        if (!board.closed) moved = board.moved;
    }
    if (moved) moved(fingerprint);
}

} // namespace

bool RecognitionBoard::mayGoOn(const QString& fingerprint)
{
    const std::lock_guard<std::mutex> lock(mutex);
    return !closed && enabled && !unavailable && !paused.contains(fingerprint);
}

void recognisePendingPages(std::shared_ptr<RecognitionBoard> board, std::shared_ptr<PageTextFiles> store, QString path,
                           QString fingerprint)
{
    std::optional<StoredPageTexts> texts = store->read(fingerprint);
    if (!texts || texts->path != path || texts->stamp != FileStamp::of(path)) return;
    tell(*board, fingerprint, &*texts);
    if (texts->recognitionPending.isEmpty() || !board->mayGoOn(fingerprint)) return;

    // The engine reads its models once per book (about a second): small
    // next to the minutes a scanned book takes.
    LoadedRecogniser engine;
    {
        PageRecogniserFactory factory;
        {
            const std::lock_guard<std::mutex> lock(board->mutex);
            factory = board->recognisers;
        }
        engine = factory ? factory() : loadPageRecogniser();
    }
    if (engine.status != LoadedRecogniser::Status::Ready) {
        qWarning("page recognition cannot start (status %d)", int(engine.status));
        {
            const std::lock_guard<std::mutex> lock(board->mutex);
            board->unavailable = true;
        }
        tell(*board, QString(), nullptr);
        return;
    }

    int sinceAnnounced = 0;
    while (!texts->recognitionPending.isEmpty() && board->mayGoOn(fingerprint)) {
        const int page = texts->recognitionPending.first();
        QElapsedTimer took;
        took.start();
        const PageRecognitionOutcome outcome = engine.recogniser->recognisePdfPage(path, page);
        if (outcome.state == PageRecognitionOutcome::State::Recognised) noteRecognisedPage(double(took.elapsed()) / 1000);
        // A book changed, removed or locked meanwhile is read again from the
        // start when it is next needed; nothing of this page is kept.
        if (outcome.state == PageRecognitionOutcome::State::FileFailed || FileStamp::of(path) != texts->stamp) return;
        texts->recognitionPending.removeFirst();
        if (outcome.state == PageRecognitionOutcome::State::Recognised) {
            setRecognised(*texts, page, outcome.page);
        } else {
            qWarning("page %d of a scanned book could not be recognised", page);
            texts->recognitionFailed.append(page);
        }
        const bool announce = ++sinceAnnounced >= announceEvery || texts->recognitionPending.isEmpty();
        try {
            store->write(*texts, announce);
        } catch (...) {
            // Not stored (a full disk): the page is read again next time.
            return;
        }
        if (announce) sinceAnnounced = 0;
        tell(*board, fingerprint, &*texts);
    }
    // Held or switched off between two announcements: the pages read so far
    // are followed now.
    if (sinceAnnounced > 0) {
        try {
            store->write(*texts, true);
        } catch (...) {
        }
    }
}

} // namespace kelvora
