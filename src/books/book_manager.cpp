#include "books/book_manager.h"

#include "core/errors.h"
#include "core/pause.h"
#include "storage/app_store.h"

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

QCoro::Task<void> BookManager::remove(QString id) { return runRemove(m_data, std::move(id)); }

QCoro::Task<void> BookManager::runRename(std::shared_ptr<Data> data, QString id, QString title)
{
    AppStore& store = data->store;
    title = title.trimmed();
    if (title.isEmpty() || title.size() > 80) throw UserError(titleLength);
    const Book book = findBook(store, id);
    const Working working(data->working, id);

    QHash<QString, QString> jobTitles;
    for (const auto& task : store.imports) jobTitles.insert(task->id, task->title);
    const QList<Book> previousBooks = store.books;
    const QList<Turn> previousHistory = store.history;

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
        store.books = previousBooks;
        store.history = previousHistory;
        for (const auto& task : store.imports) {
            if (jobTitles.contains(task->id)) task->title = jobTitles.value(task->id);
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
        co_await removeFromCloud(data, api.get(), indexId, id);
        data->cloudDeleted.insert(id);
        if (data->closed) throw UserError(closedMeanwhile);
    }

    const QList<Book> previousBooks = store.books;
    const QList<Turn> previousHistory = store.history;
    const QList<std::shared_ptr<ImportTask>> previousImports = store.imports;
    store.books.removeIf([&](const Book& shelved) { return shelved.id == id; });
    store.history.removeIf([&](const Turn& turn) { return cites(turn, id); });
    store.imports.removeIf([&](const std::shared_ptr<ImportTask>& task) { return task->fileId == id; });
    try {
        co_await store.save();
    } catch (...) {
        if (data->closed) throw UserError(closedMeanwhile);
        store.books = previousBooks;
        store.history = previousHistory;
        store.imports = previousImports;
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

QCoro::Task<void> BookManager::removeFromCloud(std::shared_ptr<Data> data, ImportApi* api, QString indexId, QString id)
{
    QString lookedUpIndex = indexId;
    QString lookedUpId = id;
    const std::optional<Json> indexed = co_await api->findIndexed(std::move(lookedUpIndex), std::move(lookedUpId));
    if (indexed) {
        Json body = Json::object();
        body["index_id"] = jsonText(indexId);
        body["doc_ids"] = Json::array({jsonText(id)});
        QString path = indexDeletePath;
        co_await api->request(std::move(path), std::move(body), false);
        bool gone = false;
        for (int check = 0; check < indexChecks && !gone; ++check) {
            QString checkedIndex = indexId;
            QString checkedId = id;
            const std::optional<Json> still = co_await api->findIndexed(std::move(checkedIndex), std::move(checkedId));
            gone = !still;
            if (!gone) {
                Pause pause(data->waits, indexCheckWait);
                co_await pause;
            }
        }
        if (!gone) throw UserError(indexLingers);
    }
    Json body = Json::object();
    body["fileId"] = jsonText(id);
    QString path = fileDeletePath;
    co_await api->request(std::move(path), std::move(body), false);
}

} // namespace kelvora
