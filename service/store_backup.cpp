/*
 * Produces a standalone, checked copy of a live SQLite store. backupSqliteStore first reserves a
 * fresh owner-only temporary file beside the target. copyInto fills it through SQLite's online
 * backup and runs quick_check on it. The file is then flushed, hard-linked to the target name, and
 * the directory flushed so the new name survives a crash. A failure before the link removes the
 * temporary and its journal and rethrows; the target name is created only after the copy has
 * passed its check and been flushed.
 */
#include "service/store_backup.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace kelvora::service {

namespace {

namespace fs = std::filesystem;

// Closes the handle on every exit path, including when opening failed but still left a handle
// behind; sqlite3_close accepts a null handle.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close(db); }
};

void openDatabase(Connection& connection, const std::string& file, int flags, const char* what)
{
    if (sqlite3_open_v2(file.c_str(), &connection.db, flags, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("cannot open ") + what + " " + file + ": " +
                                 (connection.db ? sqlite3_errmsg(connection.db) : "out of memory"));
    }
    sqlite3_busy_timeout(connection.db, 10'000);
}

// Flushes a file, or with O_DIRECTORY a directory's entries, to disk; failing to open or to fsync
// throws.
void syncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path + " to flush it");
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0) throw std::runtime_error("cannot flush " + path);
}

void copyInto(const std::string& source, const std::string& temporary)
{
    Connection from;
    // Read-write without create: a missing store is an error, and a store in
    // WAL mode is read through its shared-memory index like any reader.
    openDatabase(from, source, SQLITE_OPEN_READWRITE, "the store");
    Connection to;
    openDatabase(to, temporary, SQLITE_OPEN_READWRITE, "the backup");
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (backup == nullptr) throw std::runtime_error(std::string("cannot start the backup: ") + sqlite3_errmsg(to.db));
    // One step over every page: the copy is taken inside one read transaction,
    // which in WAL mode never holds up the service's writes.
    int step = SQLITE_OK;
    // A busy or locked source is retried up to 100 times with 100 ms pauses, about ten seconds in
    // all, before the last result is reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        step = sqlite3_backup_step(backup, -1);
        if (step != SQLITE_BUSY && step != SQLITE_LOCKED) break;
        sqlite3_sleep(100);
    }
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) throw std::runtime_error(std::string("the backup failed: ") + sqlite3_errstr(step));
    if (sqlite3_errcode(to.db) != SQLITE_OK) throw std::runtime_error(std::string("the backup failed: ") + sqlite3_errmsg(to.db));

    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(to.db, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("cannot check the backup: ") + sqlite3_errmsg(to.db));
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(check, sqlite3_finalize);
    // quick_check returns the single row "ok" when it finds no problem; any other text, or no row,
    // counts as a failure.
    const bool fine = sqlite3_step(check) == SQLITE_ROW && sqlite3_column_text(check, 0) != nullptr &&
                      std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    if (!fine) throw std::runtime_error("the backup does not pass SQLite's check");
    guard.reset();
    // A file that stands alone: no write-ahead log beside it.
    sqlite3_exec(to.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
}

} // namespace

void backupSqliteStore(const std::string& source, const std::string& target)
{
    std::error_code error;
    // Checking is_symlink as well catches a dangling link, which exists reports as absent because
    // it follows the link.
    if (fs::exists(target, error) || fs::is_symlink(target, error)) throw std::runtime_error(target + " already exists");
    if (!fs::is_regular_file(source, error)) throw std::runtime_error("there is no store at " + source);
    const std::string temporary = target + ".tmp";
    // A temporary left by an earlier failed run is cleared first so that the exclusive create
    // below can succeed.
    fs::remove(temporary, error);
    // O_EXCL with O_NOFOLLOW refuses any file or link that appeared at this name, and mode 0600
    // makes the backup owner-only before a single page is written into it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + temporary);
    ::close(fd);
    try {
        copyInto(source, temporary);
        syncPath(temporary, O_RDONLY);
        // link() never replaces: a file that appeared at `target` meanwhile stays.
        if (::link(temporary.c_str(), target.c_str()) != 0) throw std::runtime_error("cannot create " + target);
        fs::remove(temporary);
        const fs::path folder = fs::absolute(target).parent_path();
        syncPath(folder.string(), O_RDONLY | O_DIRECTORY);
    } catch (...) {
        fs::remove(temporary, error);
        fs::remove(temporary + "-journal", error);
        throw;
    }
}

} // namespace kelvora::service
