#include "service/sql_database.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvora::service {

namespace {

// The store holds phone numbers: its file is readable by its owner only,
// whatever the umask. SQLite makes it 0644 less the umask, so it is made (or,
// from an older start, narrowed) here before SQLite opens it; the -wal and
// -shm files SQLite makes beside it take the main file's permissions.
void makeStoreOwnerOnly(const std::string& file)
{
    if (file.empty() || file == ":memory:") return;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;   // SQLite's own open says why
    const int changed = ::fchmod(fd, 0600);
    const int reason = errno;
    ::close(fd);
    if (changed != 0) throw SqlError("cannot make the database " + file + " readable by its owner only: " + std::strerror(reason));
    // Files left beside it by an older start keep their permissions otherwise.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::chmod((file + suffix).c_str(), 0600);
}

// One connection shared by every thread, one statement or transaction at a
// time. WAL with full synchronisation: an answered write survives a crash
// of the process and of the machine.
class SqliteDatabase final : public SingleConnectionDatabase {
public:
    explicit SqliteDatabase(const std::string& file)
    {
        makeStoreOwnerOnly(file);
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw SqlError("cannot open the database " + file + ": " + message);
        }
        sqlite3_busy_timeout(m_db, 10'000);
        runLocked("PRAGMA journal_mode=WAL", {});
        runLocked("PRAGMA synchronous=FULL", {});
        runLocked("PRAGMA foreign_keys=ON", {});
    }

    ~SqliteDatabase() override { sqlite3_close(m_db); }

    std::string engine() const override { return "sqlite"; }

private:
    std::string beginStatement() const override { return "BEGIN IMMEDIATE"; }
    void rollback() override { sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); }

    std::vector<SqlRow> runLocked(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
            throw SqlError(std::string("sqlite: ") + sqlite3_errmsg(m_db));
        }
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(statement, sqlite3_finalize);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
                sqlite3_bind_int64(statement, index, *n);
            } else if (const auto* t = std::get_if<std::string>(&params[i])) {
                sqlite3_bind_text(statement, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(statement, index);
            }
        }
        std::vector<SqlRow> rows;
        for (;;) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) break;
            if (step != SQLITE_ROW) throw SqlError(std::string("sqlite: ") + sqlite3_errmsg(m_db));
            SqlRow row;
            const int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_NULL: row.emplace_back(std::monostate{}); break;
                case SQLITE_INTEGER: row.emplace_back(std::int64_t(sqlite3_column_int64(statement, c))); break;
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
                }
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    sqlite3* m_db = nullptr;
};

} // namespace

std::unique_ptr<SqlDatabase> openSqlite(const std::string& file)
{
    return std::make_unique<SqliteDatabase>(file);
}

} // namespace kelvora::service
