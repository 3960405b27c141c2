// The home state's full-text search of the shelf: the index kept in line
// with the shelf, the query, and the results the reader steps through.
#include "home/home_state.h"

#include "home/search_hit_steps.h"
#include "shelfindex/shelf_search_index.h"
#include "storage/app_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace kelvora {

struct ShelfSearchRun {
    static QCoro::Task<void> run(QPointer<HomeState> home, int run, std::shared_ptr<ShelfSearchIndex> index, QString query,
                                 QStringList keys, QSet<QString> selection)
    {
        // The results are applied only if home still exists and no newer run has started;
        // leaveSearch, openHit and each new search raise m_searchRun.
        SearchResults results = co_await index->search(std::move(query), std::move(keys));
        if (!home || home->m_searchRun != run) co_return;
        // A book that left the shelf while the index catches up is not shown.
        const QSet<QString> shelved = home->shelvedKeys();
        // Search keys come from SearchBook::of, the same as shelvedKeys, so a hit is kept only
        // while its book is on the shelf.
        results.hits.removeIf([&shelved](const SearchHit& hit) { return !shelved.contains(hit.key); });
        home->searchResults = std::move(results);
        // The selection is stored with the results so searchAgain repeats the search in the same
        // books.
        home->searchResultsSelection = std::move(selection);
        home->refresh();
    }
};

void HomeState::startSearchIndex()
{
    searchIndex = std::make_shared<ShelfSearchIndex>(store.directory, store.pageTexts);
    // Results that told of books still being indexed are found again as
    // each of them comes in, so they do not stay short of it.
    const QPointer<HomeState> home(this);
    searchIndex->setIndexedListener([home] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // The work is posted as a queued call on the application object, so searchAgain runs in
        // that object's thread and not inside the listener. Without an application nothing is
        // done.
        QMetaObject::invokeMethod(
            app,
            [home] {
                // A search is run again only while search is open and the shown results still
                // count books waiting to be indexed.
                if (!home || !home->searching || !home->searchResults || home->searchResults->pending == 0) return;
                home->searchAgain();
            },
            Qt::QueuedConnection);
    });
    updateSearchIndex();
}

void HomeState::updateSearchIndex()
{
    const QList<SearchBook> books = searchBooks();
    QString shelf;
    // The key and path of every book form a signature of the shelf. An unchanged signature skips
    // the index update.
    for (const SearchBook& book : books) shelf += book.key + u'\n' + book.path + u'\n';
    if (shelf == m_indexedShelf) return;
    m_indexedShelf = shelf;
    // Page texts stored later (built in the background, or again for a
    // changed file) reach the index by themselves.
    searchIndex->update(books);
}

QList<SearchBook> HomeState::searchBooks() const
{
    QList<SearchBook> out;
    for (const Book& book : store.books) out.append(SearchBook::of(book, book.path));
    return out;
}

QSet<QString> HomeState::shelvedKeys() const
{
    QSet<QString> keys;
    for (const Book& book : store.books) keys.insert(SearchBook::of(book, book.path).key);
    return keys;
}

std::optional<Book> HomeState::bookForKey(const QString& key) const
{
    for (const Book& book : store.books) {
        if (SearchBook::of(book, book.path).key == key) return book;
    }
    return std::nullopt;
}

void HomeState::openSearch()
{
    searching = true;
    notesOpen = false;
    settingsOpen = false;
    importOpen = false;
    sourceBlock.reset();
    runSearch();
    refresh();
}

void HomeState::leaveSearch()
{
    searching = false;
    ++m_searchRun;   // a search under way is dropped
    refresh();
}

void HomeState::setSearchQuery(const QString& text)
{
    searchQuery = text;
    runSearch();
    refresh();
}

void HomeState::runSearch() { searchIn(selected); }

void HomeState::searchAgain()
{
    // In the books the shown results are of, less those that left the shelf.
    QSet<QString> selection = searchResultsSelection;
    // An empty selection means every book, so this lists every shelved id.
    const QStringList shelved = booksSearched({});
    selection.removeIf([&shelved](const QString& id) { return !shelved.contains(id); });
    searchIn(selection);
}

void HomeState::searchIn(const QSet<QString>& selection)
{
    // The run number rises even for an empty query, so a search still under way is dropped.
    const int run = ++m_searchRun;
    const QString query = searchQuery.trimmed();
    if (query.isEmpty()) {
        searchResults.reset();
        return;
    }
    QStringList keys;
    for (const Book& book : store.books) {
        // An empty selection searches the whole shelf.
        if (selection.isEmpty() || selection.contains(book.id)) keys.append(SearchBook::of(book, book.path).key);
    }
    if (keys.isEmpty()) {
        // With no books to search, the results are empty and no search is started.
        searchResults = SearchResults{query, {}, false, 0};
        searchResultsSelection = selection;
        return;
    }
    // The coroutine is started and not awaited. Its results arrive through the run check above.
    ShelfSearchRun::run(QPointer<HomeState>(this), run, searchIndex, query, keys, selection);
}

QStringList HomeState::booksSearched(const QSet<QString>& selection) const
{
    QStringList ids;
    for (const Book& book : store.books) {
        if (selection.isEmpty() || selection.contains(book.id)) ids.append(book.id);
    }
    return ids;
}

void HomeState::openHit(qsizetype index)
{
    if (!searchResults || index < 0 || index >= searchResults->hits.size()) return;
    // The reader steps through its own copy of the results, so a later search does not move it.
    readerResults = searchResults;
    readerHit = index;
    readerOccurrence = 0;
    const std::optional<Book> book = bookForKey(readerResults->hits[index].key);
    if (!book) return;
    ++hitsOpened;
    searching = false;
    ++m_searchRun;
    openBook(*book);
}

void HomeState::stepHit(int delta)
{
    if (!readerResults || readerResults->hits.isEmpty()) return;
    // HitSteps gives the next hit and occurrence from the current stop. When it gives none, the
    // reader stays where it is.
    const std::optional<HitStop> next = HitSteps(readerResults->hits).step(HitStop{readerHit, readerOccurrence}, delta);
    if (!next) return;
    const std::optional<Book> book = bookForKey(readerResults->hits[next->hit].key);
    if (!book) return;
    readerHit = next->hit;
    readerOccurrence = next->occurrence;
    ++hitsOpened;
    openBook(*book);
}

void HomeState::dropHitsOffTheShelf()
{
    const QSet<QString> shelved = shelvedKeys();
    const auto gone = [&shelved](const SearchHit& hit) { return !shelved.contains(hit.key); };
    if (searchResults) searchResults->hits.removeIf(gone);
    if (!readerResults) return;
    // The shown hit's key and page are taken before removal, because its index can shift.
    const SearchHit* shown = readerHit >= 0 && readerHit < readerResults->hits.size() ? &readerResults->hits[readerHit] : nullptr;
    const QString shownKey = shown ? shown->key : QString();
    const int shownPage = shown ? shown->page : 0;
    readerResults->hits.removeIf(gone);
    readerHit = -1;
    for (qsizetype i = 0; i < readerResults->hits.size(); ++i) {
        // The shown hit is found again by key and page. If it is gone, the reader's results are
        // cleared.
        if (readerResults->hits[i].key == shownKey && readerResults->hits[i].page == shownPage) readerHit = i;
    }
    if (readerHit < 0) readerResults.reset();
}

void HomeState::closeHits()
{
    readerResults.reset();
    readerHit = -1;
    refresh();
}

} // namespace kelvora
