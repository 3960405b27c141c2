#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kelvora::service {

// One SQL value: null, a whole number or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;
using SqlRow = std::vector<SqlValue>;

inline SqlValue sqlNull() { return std::monostate{}; }
inline SqlValue sqlOptional(const std::optional<long long>& v) { return v ? SqlValue(std::int64_t(*v)) : sqlNull(); }

bool isNull(const SqlValue& v);
std::int64_t asInteger(const SqlValue& v);            // a number, or a text holding one
std::optional<long long> asOptionalInteger(const SqlValue& v);
std::string asText(const SqlValue& v);

class SqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The few things the account store asks of a database. Statements are
// written once for every engine: `?` marks a parameter (never inside a
// literal), types are BIGINT and TEXT, and RETURNING and ON CONFLICT are
// used in their common form. Parameters are always bound, never spliced
// into the statement text.
class SqlDatabase {
public:
    virtual ~SqlDatabase() = default;

    // Runs one statement; the rows it returns (none for most writes).
    virtual std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;

    // Runs `work` inside one transaction that takes the write lock at once;
    // commits when it returns, rolls back when it throws. Statements of other
    // threads wait until it ends.
    virtual void transaction(const std::function<void(SqlDatabase&)>& work) = 0;

    // A name for messages ("sqlite", "postgres").
    virtual std::string engine() const = 0;
};

// An engine reached through one connection, used by one statement or one
// transaction at a time; the engines give how to run a statement on it.
class SingleConnectionDatabase : public SqlDatabase {
public:
    std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlValue>& params = {}) final;
    void transaction(const std::function<void(SqlDatabase&)>& work) final;

protected:
    // Called with the connection's lock held.
    virtual std::vector<SqlRow> runLocked(const std::string& sql, const std::vector<SqlValue>& params) = 0;
    virtual void beforeUse() {}
    // Whether the connection was lost (a failed statement is then run once
    // more on a fresh one), and how to get a fresh one.
    virtual bool connectionLost() { return false; }
    virtual void reconnect() {}
    virtual std::string beginStatement() const = 0;
    virtual void rollback() = 0;

private:
    class Held;
    void transactionLocked(const std::function<void(SqlDatabase&)>& work);
    std::mutex m_mutex;
};

std::unique_ptr<SqlDatabase> openSqlite(const std::string& file);
std::unique_ptr<SqlDatabase> openPostgres(const std::string& connection);

} // namespace kelvora::service
