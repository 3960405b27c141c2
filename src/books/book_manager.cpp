#include "books/book_manager.h"

#include "core/errors.h"
#include "imports/cloud_file_removal.h"
#include "storage/app_store.h"

#include <algorithm>
#include <utility>

namespace kelvora {
namespace {

const Book& findBook(const AppStore& store, const QString& id)
{
    const Book* found = nullptr;
    for (const Book& book : store.books) {
        if (book.id == id) {
            found = &book;
            break;
        }
    }
    if (!found) throw UserError(BookManager::bookGone);
    for (const auto& task : store.imports) {
        if (task->fileId == id && task->active()) throw UserError(BookManager::stillImporting);
    }
    return *found;
}

bool cites(const Turn& turn, const QString& id)
{
    for (const Book& book : turn.books) {
        if (book.id == id) return true;
    }
    for (const AnswerBlock& block : turn.blocks) {
        if (block.source.book.id == id) return true;
    }
    return false;
}

Turn renamedIn(Turn turn, const QString& id, const QString& title)
{
    for (Book& book : turn.books) {
        if (book.id == id) book.title = title;
    }
    for (AnswerBlock& block : turn.blocks) {
        if (block.source.book.id == id) block.source.book.title = title;
    }
    return turn;
}

// Entries taken out of a list, each with the position it had, and the
// list's length then.
template <typename T>
struct Taken {
    QList<std::pair<qsizetype, T>> entries;
    qsizetype length = 0;
};

template <typename T, typename Pred>
Taken<T> takeFrom(QList<T>& list, Pred matches)
{
    Taken<T> taken;
    taken.length = list.size();
    QList<T> kept;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (matches(list[i])) {
            taken.entries.append({i, list[i]});
        } else {
            kept.append(list[i]);
        }
    }
    list = std::move(kept);
    return taken;
}

// Puts taken entries back among what the list holds now. Others only add to
// these lists meanwhile: the shelf and the tasks at the end, so positions
// count from the front; the history at the front (newest first), so there
// they count from the end.
template <typename T>
void putBack(QList<T>& list, const Taken<T>& taken, bool fromEnd)
{
    if (!fromEnd) {
        for (const auto& [at, value] : taken.entries) list.insert(std::min(at, list.size()), value);
        return;
    }
    for (auto it = taken.entries.crbegin(); it != taken.entries.crend(); ++it) {
        const qsizetype after = taken.length - 1 - it->first;
        list.insert(std::clamp<qsizetype>(list.size() - after, 0, list.size()), it->second);
    }
}

// Takes the id into the working set for one action and out again on every way out.
class Working {
public:
    Working(QSet<QString>& working, QString id) : m_working(working), m_id(std::move(id))
    {
        if (m_working.contains(m_id)) throw UserError(BookManager::alreadyWorking);
        m_working.insert(m_id);
    }
    ~Working() { m_working.remove(m_id); }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

private:
    QSet<QString>& m_working;
    QString m_id;
};

} // namespace

BookManager::BookManager(AppStore& store, ClientFactory factory, TimerSource& waits)
    : m_data(std::make_shared<Data>(Data{store, std::move(factory), waits, {}, {}}))
{
    if (!m_data->factory) {
        m_data->factory = [](const ConnectionSettings& settings) { return std::make_unique<ImportApi>(settings); };
    }
}

BookManager::~BookManager() { m_data->closed = true; }

QCoro::Task<void> BookManager::rename(QString id, QString title) { return runRename(m_data, std::move(id), std::move(title)); }

QCoro::Task<void> BookManager::setDetails(QString id, BookDetails details)
{
    return runSetDetails(m_data, std::move(id), std::move(details));
}

QCoro::Task<void> BookManager::remove(QString id) { return runRemove(m_data, std::move(id)); }

QCoro::Task<void> BookManager::runRename(std::shared_ptr<Data> data, QString id, QString title)
{
    AppStore& store = data->store;
    title = title.trimmed();
    if (title.isEmpty() || title.size() > 80) throw UserError(titleLength);
    const Book book = findBook(store, id);
    const Working working(data->working, id);

    QHash<QString, QString> jobTitles;
    for (const auto& task : store.imports) {
        if (task->fileId == id) jobTitles.insert(task->id, task->title);
    }

    Book renamed = book;
    renamed.title = title;
    QList<Book> books = store.books;
    for (Book& shelved : books) {
        if (shelved.id == id) shelved = renamed;
    }
    QList<Turn> history;
    history.reserve(store.history.size());
    for (const Turn& turn : store.history) history.append(renamedIn(turn, id, title));
    store.books = std::move(books);
    store.history = std::move(history);
    for (const auto& task : store.imports) {
        if (task->fileId == id) task->title = title;
    }

    try {
        co_await store.save();
    } catch (...) {
        if (data->closed) throw UserError(closedMeanwhile);
        // Only this rename is undone: a book, question or task that arrived
        // while the save ran stays as it is now.
        for (Book& shelved : store.books) {
            if (shelved.id == id && shelved.title == title) shelved.title = book.title;
        }
        for (Turn& turn : store.history) turn = renamedIn(turn, id, book.title);
        for (const auto& task : store.imports) {
            if (jobTitles.contains(task->id) && task->title == title) task->title = jobTitles.value(task->id);
        }
        throw;
    }
}

QCoro::Task<void> BookManager::runSetDetails(std::shared_ptr<Data> data, QString id, BookDetails details)
{
    AppStore& store = data->store;
    for (QString* field : {&details.author, &details.publisher, &details.place, &details.year, &details.workTitle}) {
        *field = field->simplified();
    }
    const Book book = findBook(store, id);
    const Working working(data->working, id);
    for (Book& shelved : store.books) {
        if (shelved.id == id) shelved.details = details;
    }
    try {
        co_await store.save();
    } catch (...) {
        if (data->closed) throw UserError(closedMeanwhile);
        // Only this change is undone: whatever arrived meanwhile stays.
        for (Book& shelved : store.books) {
            if (shelved.id == id && shelved.details == details) shelved.details = book.details;
        }
        throw;
    }
}

QCoro::Task<void> BookManager::runRemove(std::shared_ptr<Data> data, QString id)
{
    AppStore& store = data->store;
    const Book book = findBook(store, id);
    const Working working(data->working, id);
    const ConnectionSettings settings = store.settings;
    const std::unique_ptr<ImportApi> api = data->factory(settings);
    // The client is closed on every way out.
    struct Closer {
        ImportApi* api;
        ~Closer() { api->close(); }
    } closer{api.get()};

    const QString currentBase = settings.value(ConnectionSettings::knowledgeBaseId);
    if (!book.indexId.isEmpty() && book.indexId != currentBase) throw UserError(otherKnowledgeBase);
    if (!settings.managed()) {
        for (const auto& task : store.imports) {
            if (task->fileId == id && task->baseUrl != settings.value(ConnectionSettings::baseUrl)) {
                throw UserError(otherConnection);
            }
        }
    }

    if (!data->cloudDeleted.contains(id)) {
        const QString indexId = book.indexId.isEmpty() ? currentBase : book.indexId;
        if (indexId.isEmpty()) throw UserError(noKnowledgeBase);
        QString removedId = id;
        co_await CloudFileRemoval::run(api.get(), &data->waits, indexId, std::move(removedId));
        data->cloudDeleted.insert(id);
        if (data->closed) throw UserError(closedMeanwhile);
    }

    const Taken<Book> books = takeFrom(store.books, [&](const Book& shelved) { return shelved.id == id; });
    const Taken<Turn> turns = takeFrom(store.history, [&](const Turn& turn) { return cites(turn, id); });
    const Taken<std::shared_ptr<ImportTask>> tasks =
        takeFrom(store.imports, [&](const std::shared_ptr<ImportTask>& task) { return task->fileId == id; });
    try {
        co_await store.save();
    } catch (...) {
        if (data->closed) throw UserError(closedMeanwhile);
        // What this delete took goes back where it was; what others added
        // while the save ran stays.
        putBack(store.books, books, false);
        putBack(store.history, turns, true);
        putBack(store.imports, tasks, false);
        throw UserError(localSaveFailed);
    }
    data->cloudDeleted.remove(id);
    // Its page texts go with it, unless another book holds the same file.
    if (data->closed) co_return;
    const QString fingerprint = book.contentHash();
    bool shared = false;
    for (const Book& shelved : store.books) shared = shared || shelved.contentHash() == fingerprint;
    if (!fingerprint.isEmpty() && !shared) {
        try {
            co_await store.pageTexts.drop(fingerprint);
        } catch (...) {
            // Left for the next start, which drops what no book holds.
        }
    }
}

} // namespace kelvora
