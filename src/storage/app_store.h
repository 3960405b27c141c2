#pragma once

#include "core/write_chain.h"
#include "costs/cost_ledger.h"
#include "storage/reading_memory.h"
#include "storage/ui_settings.h"
#include "storage/book.h"
#include "storage/book_files.h"
#include "storage/connection_settings.h"
#include "storage/import_task.h"
#include "storage/page_text_store.h"
#include "storage/quote_check_record.h"
#include "storage/turn.h"
#include "storage/windows_secrets.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kelvora {

// The library of one signed-in profile and the per-profile services reached
// through it. Other parts change books, history and imports and then call
// save(); settings change only through saveConfig and chooseBookDirectory
// (and the managed-mode values the account gate sets in memory).
class AppStore {
public:
    static inline const QString unreadableNotice = QStringLiteral("本地历史文件无法读取，已保留原文件。");

    // Builds the store without touching the disk.
    explicit AppStore(const QString& directory);
    AppStore(const AppStore&) = delete;
    AppStore& operator=(const AppStore&) = delete;

    // Opens the profile: protected settings (migrating an old .env.local),
    // the book directory, library.json. A library.json that cannot be read is
    // copied aside and reported through `notice`, never overwritten here.
    static QCoro::Task<std::unique_ptr<AppStore>> load(QString directory);

    // Snapshots the lists now and queues the write of library.json; fails
    // only this caller when its own write fails.
    QCoro::Task<void> save();

    // Completes when every library.json write issued so far has finished.
    QCoro::Task<void> saved();

    // Merges `values` into the settings, persists them (keys beginning with
    // "SERVICE_" never reach the disk), verifies the file by reading it back,
    // and only then changes the settings in memory.
    QCoro::Task<void> saveConfig(ConnectionSettings values);

    // Checks that the folder can be written, records it as BOOK_DIRECTORY and
    // keeps new copies there.
    QCoro::Task<void> chooseBookDirectory(QString path);

    QString libraryPath() const;

    // Tests make chosen writes of library.json fail (see WriteChain::setFault).
    void setLibraryWriteFault(std::function<bool()> fault) { m_libraryChain->setFault(std::move(fault)); }

    QString directory;
    BookFiles bookFiles;
    WindowsSecrets secrets;
    CostLedger ledger;
    ReadingMemory memory;   // positions and bookmarks under reading/
    PageTextStore pageTexts;          // page texts of the book files under page-texts/
    QuoteCheckRecord quoteChecks;     // checked quotes of the history, and whether to check
    UiSettings ui;          // what the screens remember (ui-settings.json)
    ConnectionSettings settings;
    QList<Book> books;
    QList<Turn> history;
    QList<std::shared_ptr<ImportTask>> imports;
    std::optional<QString> notice;

private:
    QCoro::Task<void> openSettings();
    QCoro::Task<void> openLibrary();

    std::unique_ptr<WriteChain> m_libraryChain;
};

} // namespace kelvora
