// The reader's notes on the home screen: an answer block's quote kept as an
// excerpt ("存为摘录"), the list of every book's notes ("全部笔记") with its
// filters, and the export of the notes shown.
#include "home/home_state.h"

#include "core/errors.h"
#include "export/export_files.h"
#include "export/notes_export.h"
#include "notes/note_filter.h"
#include "notes/note_store.h"
#include "notes/notebook.h"
#include "storage/app_store.h"

#include <QFileInfo>
#include <QPointer>

namespace kelvora {
namespace {

// The same block of an answer, whichever turn shows it: its book's file, its
// quote and its interpretation.
QString excerptKey(const QString& fingerprint, const QString& passage, const QString& interpretation)
{
    // The fields are joined with the U+001F control character, so ("a", "bc") and ("ab", "c") give
    // different keys.
    return fingerprint + u'\x1f' + passage + u'\x1f' + interpretation;
}

QString blockExcerptKey(const AnswerBlock& block)
{
    // Built from the same three values that load takes from a stored note (fingerprint, passage,
    // interpretation), so a stored excerpt and the block it came from share one key.
    return excerptKey(block.source.book.contentHash(), block.quote, block.text);
}

// The outcome of a settled check in the words the history stores it with.
QString outcomeKey(const QuoteCheck& check)
{
    // The state is read from the check's JSON. A state not among quoteCheckOutcomeKeys gives an
    // empty string, so nothing is stored for it.
    const QString state = QString::fromStdString(check.toJson().at("state").get<std::string>());
    return quoteCheckOutcomeKeys().contains(state) ? state : QString();
}

} // namespace

// Holds the coroutines behind HomeState's note actions. Each takes a QPointer and checks it after
// every co_await, because the home state may be destroyed while one is suspended.
struct NotesRun {
    static QCoro::Task<void> saveExcerpt(QPointer<HomeState> home, AnswerBlock block, std::optional<QuoteCheck> check);
    static QCoro::Task<void> load(QPointer<HomeState> home, int run);
    static QCoro::Task<void> exportTo(QPointer<HomeState> home, HomeState::ExportFormat format, QString path);
    static QCoro::Task<void> removeNotes(QPointer<HomeState> home, Book book);
};

QCoro::Task<void> HomeState::removeNotesOf(Book book) { return NotesRun::removeNotes(QPointer<HomeState>(this), std::move(book)); }

QCoro::Task<void> NotesRun::removeNotes(QPointer<HomeState> home, Book book)
{
    const QString fingerprint = book.contentHash();
    // Nothing is removed when the fingerprint does not pass NoteFiles::isFingerprint.
    if (!home || !NoteFiles::isFingerprint(fingerprint)) co_return;
    // An open notebook of the book would write its notes back.
    home->m_notebooks.erase(fingerprint);
    // The store is held in a local shared_ptr so it stays alive across the await even if home
    // goes.
    std::shared_ptr<NoteStore> store = home->notes;
    QString failure;
    try {
        QString removed = fingerprint;
        co_await store->removeBook(std::move(removed));
    } catch (const KelvoraError& error) {
        failure = error.text();
    } catch (...) {
        failure = QStringLiteral("请检查磁盘后重试。");
    }
    // Home may have been destroyed during removeBook. In that case the failure is not reported.
    if (!home) co_return;
    if (!failure.isEmpty()) home->message = QStringLiteral("笔记未能删除：") + failure;
    home->refresh();
}

bool HomeState::excerptSaved(const AnswerBlock& block) const { return m_savedExcerpts.contains(blockExcerptKey(block)); }

bool HomeState::excerptSaving(const AnswerBlock& block) const { return m_savingExcerpts.contains(blockExcerptKey(block)); }

QCoro::Task<void> HomeState::saveExcerpt(AnswerBlock block)
{
    std::optional<QuoteCheck> check = checkFor(block);
    return NotesRun::saveExcerpt(QPointer<HomeState>(this), std::move(block), std::move(check));
}

QCoro::Task<void> NotesRun::saveExcerpt(QPointer<HomeState> home, AnswerBlock block, std::optional<QuoteCheck> check)
{
    const QString fingerprint = block.source.book.contentHash();
    const QString key = blockExcerptKey(block);
    // Guards against saving the same block twice, for example after a second click while the first
    // write is still under way.
    if (home->m_savedExcerpts.contains(key) || home->m_savingExcerpts.contains(key)) co_return;
    Note note;
    note.kind = NoteKind::Excerpt;
    note.passage = block.quote;
    note.interpretation = block.text;
    // The place as the check found it; offsets are left for anchoring to
    // find in the page's text, which is not at hand here.
    // Without a page from the check, the page the service reported.
    int page = 0;
    // Only a settled check gives an outcome and a page.
    if (check && check->settled()) {
        note.quoteCheck = outcomeKey(*check);
        page = check->page;
    }
    if (page <= 0) {
        const QList<int> reported = block.source.pdfPages();
        if (!reported.isEmpty()) page = reported.first();
    }
    // The page is chosen in this order. A settled check on page 12 gives 12. Failing that,
    // reported pages {5, 6} give 5. With neither, the page is 1.
    note.page = page > 0 ? page : 1;
    // The key is marked as saving, and the view refreshes, before any await, so the block reads as
    // in progress at once.
    home->m_savingExcerpts.insert(key);
    home->refresh();
    QString failure;
    try {
        if (!NoteFiles::isFingerprint(fingerprint)) {
            // Thrown here so it takes the same path as other failures and ends in home->message.
            throw UserError(QStringLiteral("这本书的文件没有可用的指纹，无法把摘录记在书上。"));
        }
        std::shared_ptr<Notebook> notebook;
        auto open = home->m_notebooks.find(fingerprint);
        // An already open notebook for the book is reused rather than read again.
        if (open != home->m_notebooks.end()) {
            notebook = open->second;
        } else {
            std::shared_ptr<NoteStore> store = home->notes;
            std::unique_ptr<Notebook> read = co_await Notebook::open(store, fingerprint);
            // Home may have gone while the notebook file was read.
            if (!home) co_return;
            // A notebook file that could not be read was kept aside whole:
            // the user is told where, not left to find the notes gone.
            if (!read->setAside().isEmpty()) {
                // The count is 1 and the folder is the one holding the set-aside file.
                home->message = HomeState::notesUnreadable.arg(1).arg(QFileInfo(read->setAside()).path());
            }
            // Another save may have opened it meanwhile: one notebook per book.
            auto again = home->m_notebooks.find(fingerprint);
            notebook = again != home->m_notebooks.end() ? again->second : std::shared_ptr<Notebook>(std::move(read));
            home->m_notebooks[fingerprint] = notebook;
        }
        try {
            co_await notebook->add(std::move(note));
        } catch (...) {
            // The notebook keeps a note whose write failed for its next save;
            // this one is dropped instead, so a second try keeps it once.
            if (home) {
                auto kept = home->m_notebooks.find(fingerprint);
                // The notebook is erased only if the map still holds this same notebook, so one
                // opened or replaced in the meantime is kept.
                if (kept != home->m_notebooks.end() && kept->second == notebook) home->m_notebooks.erase(kept);
            }
            // Rethrown so the outer catches turn it into the failure text.
            throw;
        }
    } catch (const UserError& error) {
        failure = error.text();
    } catch (const KelvoraError& error) {
        failure = error.text();
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
    }
    if (!home) co_return;
    // The saving mark is cleared whatever the outcome. The saved mark is set only on success.
    home->m_savingExcerpts.remove(key);
    if (failure.isEmpty()) {
        home->m_savedExcerpts.insert(key);
    } else {
        home->message = HomeState::excerptFailed + failure;
    }
    home->refresh();
}

void HomeState::toggleNotes()
{
    // Opening the notes closes settings, import, search and the source side pane, and reads the
    // notes again.
    notesOpen = !notesOpen;
    if (notesOpen) {
        settingsOpen = false;
        importOpen = false;
        searching = false;
        sourceBlock.reset();
        notesMessage.clear();
        loadNotes();
    }
    refresh();
}

QCoro::Task<void> HomeState::loadNotes()
{
    notesReading = true;
    // Each load gets a new run number. Only the result of the latest run is applied.
    return NotesRun::load(QPointer<HomeState>(this), ++m_notesRun);
}

QCoro::Task<void> NotesRun::load(QPointer<HomeState> home, int run)
{
    std::shared_ptr<NoteStore> store = home->notes;
    AllNotes read;
    QString failure;
    try {
        read = co_await store->readAll();
    } catch (const KelvoraError& error) {
        failure = error.text();
    }
    // If run 1 is still reading when run 2 starts, run 1 finds m_notesRun equal to 2 when it
    // finishes and drops its result.
    if (!home || run != home->m_notesRun) co_return;
    home->notesReading = false;
    if (!failure.isEmpty()) {
        home->notesMessage = failure;
        home->refresh();
        co_return;
    }
    home->allNotes = read.notes;
    // The filter is rebuilt from the fresh notes. shownNotes reads from it.
    home->m_noteFilter = std::make_shared<NoteFilter>(read.notes);
    home->notesLoaded = true;
    for (const Note& note : read.notes) {
        // Excerpts already stored are marked as saved, so their blocks read as saved when shown
        // again.
        if (note.kind == NoteKind::Excerpt) home->m_savedExcerpts.insert(excerptKey(note.fingerprint, note.passage, note.interpretation));
    }
    // The book chosen before may have no notes left.
    if (!home->notesBook.isEmpty()) {
        bool found = false;
        for (const Note& note : read.notes) found = found || note.fingerprint == home->notesBook;
        if (!found) home->notesBook.clear();
    }
    if (!read.unreadable.isEmpty()) {
        // Filled with the number of unreadable files and the store's folder.
        home->notesMessage = HomeState::notesUnreadable.arg(read.unreadable.size()).arg(store->folder());
    }
    home->refresh();
}

void HomeState::setNotesBook(const QString& fingerprint)
{
    notesBook = fingerprint;
    refresh();
}

void HomeState::setNotesColour(std::optional<NoteColour> colour)
{
    notesColour = colour;
    refresh();
}

void HomeState::setNotesQuery(const QString& text)
{
    notesQuery = text;
    refresh();
}

QList<Note> HomeState::shownNotes() const
{
    // Before the first successful load there is no filter, so nothing is shown.
    if (!m_noteFilter) return {};
    QList<Note> shown;
    // The query is matched by the filter first. The book and colour choices then narrow the
    // result, and an empty book choice or no colour lets every note through.
    for (const Note& note : m_noteFilter->matching(notesQuery)) {
        if (!notesBook.isEmpty() && note.fingerprint != notesBook) continue;
        if (notesColour && note.colour != *notesColour) continue;
        shown.append(note);
    }
    return shown;
}

QList<std::pair<QString, QString>> HomeState::notedBooks() const
{
    QSet<QString> noted;
    for (const Note& note : allNotes) noted.insert(note.fingerprint);
    QList<std::pair<QString, QString>> books;
    for (const Book& book : store.books) {
        const QString fingerprint = book.contentHash();
        // QSet::remove returns true only the first time, so each noted book appears once, in shelf
        // order.
        if (noted.remove(fingerprint)) books.append({fingerprint, book.title});
    }
    // Books gone from the shelf, in the order their notes come.
    for (const Note& note : allNotes) {
        // Fingerprints still left belong to books no longer on the shelf and get the missing-book
        // title.
        if (noted.remove(note.fingerprint)) books.append({note.fingerprint, NotesExport::missingBookTitle});
    }
    return books;
}

QString HomeState::noteBookTitle(const QString& fingerprint) const
{
    const Book* book = NotesExport::bookFor(fingerprint, store.books);
    return book ? book->title : NotesExport::missingBookTitle;
}

QString HomeState::notesFileName(ExportFormat format) const
{
    // With no book chosen, the file is named after the export heading.
    QString name = NotesExport::heading;
    if (!notesBook.isEmpty()) {
        name = noteBookTitle(notesBook).simplified();
        static const QString unsafe = QStringLiteral("/\\:*?\"<>|");
        for (QChar& c : name) {
            // Path separators, characters listed as unsafe and control characters become
            // underscores, so "a/b:c" becomes "a_b_c".
            if (unsafe.contains(c) || c.unicode() < 0x20) c = u'_';
        }
        name = name.left(40).trimmed();
        while (name.startsWith(u'.')) name.remove(0, 1);
        // Once cut to 40 characters, trimmed and stripped of leading dots, a name that is left
        // empty falls back to the heading. Otherwise it gets the " 笔记" suffix, as in "a_b_c
        // 笔记.md".
        name = name.isEmpty() ? NotesExport::heading : name + QStringLiteral(" 笔记");
    }
    return name + (format == ExportFormat::Pdf ? QStringLiteral(".pdf") : QStringLiteral(".md"));
}

QCoro::Task<void> HomeState::exportNotesTo(ExportFormat format, QString path)
{
    return NotesRun::exportTo(QPointer<HomeState>(this), format, std::move(path));
}

QCoro::Task<void> NotesRun::exportTo(QPointer<HomeState> home, HomeState::ExportFormat format, QString path)
{
    // The notes shown at the moment of the call are the ones exported. Nothing happens with no
    // notes or no path.
    const QList<Note> shown = home->shownNotes();
    if (shown.isEmpty() || path.isEmpty()) co_return;
    const NotesExport exported = NotesExport::build(shown, home->store.books);
    bool failed = false;
    try {
        QByteArray content;
        if (format == HomeState::ExportFormat::Pdf) {
            QString html = exported.html();
            QStringList families = exportFontFamilies();
            QString title = NotesExport::heading;
            content = co_await renderExportPdfAsync(std::move(html), std::move(families), std::move(title));
        } else {
            content = exported.markdown().toUtf8();
        }
        QString target = path;
        co_await writeExportFile(std::move(target), std::move(content));
    } catch (...) {
        // Any exception from rendering or writing gives the same exportFailed message.
        failed = true;
    }
    if (!home) co_return;
    // On success the message names only the file, not its folder.
    home->notesMessage = failed ? HomeState::exportFailed : QStringLiteral("已导出：") + QFileInfo(path).fileName();
    home->refresh();
}

} // namespace kelvora
