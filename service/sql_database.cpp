/*
 * Converts SQL values read back from an engine and holds the locking and reconnect logic shared by
 * single-connection engines. run and transaction each take the connection mutex and call
 * beforeUse. On an SqlError that connectionLost confirms, they reconnect and retry once; any other
 * error propagates. Inside a transaction the work gets a Held view whose run goes straight to
 * runLocked, so statements issued from the work do not try to take the mutex already held.
 */
#include "service/sql_database.h"

namespace kelvora::service {

bool isNull(const SqlValue& v) { return std::holds_alternative<std::monostate>(v); }

// A text counts only when stoll consumes every character: "42" gives 42, while "42x", "" or a
// number out of range fall through to the SqlError.
std::int64_t asInteger(const SqlValue& v)
{
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    if (const auto* t = std::get_if<std::string>(&v)) {
        try {
            std::size_t used = 0;
            const long long n = std::stoll(*t, &used);
            if (used == t->size()) return n;
        } catch (const std::exception&) {
        }
    }
    throw SqlError("a whole number was expected from the database");
}

std::optional<long long> asOptionalInteger(const SqlValue& v)
{
    if (isNull(v)) return std::nullopt;
    return asInteger(v);
}

std::string asText(const SqlValue& v)
{
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    // Null becomes the empty string, so a caller cannot tell null from empty text here.
    return {};
}

// The database as seen inside a transaction, whose lock is already held.
class SingleConnectionDatabase::Held final : public SqlDatabase {
public:
    explicit Held(SingleConnectionDatabase& db) : m_db(db) {}
    std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        return m_db.runLocked(sql, params);
    }
    // A transaction started inside the work joins the one already open instead of beginning
    // another.
    void transaction(const std::function<void(SqlDatabase&)>& work) override { work(*this); }
    std::string engine() const override { return m_db.engine(); }

private:
    SingleConnectionDatabase& m_db;
};

std::vector<SqlRow> SingleConnectionDatabase::run(const std::string& sql, const std::vector<SqlValue>& params)
{
    const std::lock_guard lock(m_mutex);
    beforeUse();
    try {
        return runLocked(sql, params);
    } catch (const SqlError&) {
        if (!connectionLost()) throw;
    }
    // The server went away (a restart, a dropped link): once more on a
    // fresh connection.
    reconnect();
    return runLocked(sql, params);
}

void SingleConnectionDatabase::transaction(const std::function<void(SqlDatabase&)>& work)
{
    const std::lock_guard lock(m_mutex);
    beforeUse();
    try {
        return transactionLocked(work);
    } catch (const SqlError&) {
        if (!connectionLost()) throw;
    }
    // Nothing of the lost transaction was committed: all of it once more.
    reconnect();
    transactionLocked(work);
}

void SingleConnectionDatabase::transactionLocked(const std::function<void(SqlDatabase&)>& work)
{
    runLocked(beginStatement(), {});
    try {
        Held held(*this);
        work(held);
        runLocked("COMMIT", {});
    } catch (...) {
        rollback();
        throw;
    }
}

} // namespace kelvora::service
