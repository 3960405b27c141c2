#include "service/sql_database.h"

#include <libpq-fe.h>


namespace kelvora::service {

namespace {

// `?` marks become PostgreSQL's numbered parameters $1, $2, ….
std::string numbered(const std::string& sql)
{
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    for (char c : sql) {
        if (c == '?') {
            out += '$' + std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

// One connection per service instance, one statement or transaction at a
// time. A connection the server has closed while idle (a restart) is
// noticed and replaced before the next statement; one lost during a
// statement is replaced and the statement run once more. Several
// instances share the database: every counting statement is a single
// atomic UPDATE, so they never lose each other's updates.
class PostgresDatabase final : public SingleConnectionDatabase {
public:
    explicit PostgresDatabase(const std::string& connection) : m_conn(PQconnectdb(connection.c_str()))
    {
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            const std::string message = m_conn ? PQerrorMessage(m_conn) : "out of memory";
            PQfinish(m_conn);
            throw SqlError("cannot connect to PostgreSQL: " + message);
        }
        prepareSession();
    }

    ~PostgresDatabase() override { PQfinish(m_conn); }

    std::string engine() const override { return "postgres"; }

private:
    void prepareSession() { runLocked("SET client_min_messages TO WARNING", {}); }

    void beforeUse() override
    {
        // Reads what the server sent while the connection was idle: after a
        // server restart that is the end of the connection, and the status
        // turns bad here instead of failing the next statement.
        if (PQstatus(m_conn) == CONNECTION_OK) PQconsumeInput(m_conn);
        if (PQstatus(m_conn) != CONNECTION_OK) reconnect();
    }
    bool connectionLost() override { return PQstatus(m_conn) != CONNECTION_OK; }
    void reconnect() override
    {
        PQreset(m_conn);
        if (PQstatus(m_conn) != CONNECTION_OK) throw SqlError(std::string("cannot reconnect to PostgreSQL: ") + PQerrorMessage(m_conn));
        prepareSession();
    }
    std::string beginStatement() const override { return "BEGIN"; }
    void rollback() override { PQclear(PQexec(m_conn, "ROLLBACK")); }

    std::vector<SqlRow> runLocked(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (isNull(params[i])) continue;
            texts[i] = asText(params[i]);
            values[i] = texts[i].c_str();
        }
        const std::string statement = numbered(sql);
        std::unique_ptr<PGresult, void (*)(PGresult*)> result(
            PQexecParams(m_conn, statement.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr,
                         nullptr, 0),
            PQclear);
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw SqlError(std::string("postgres: ") + PQerrorMessage(m_conn));
        }
        std::vector<SqlRow> rows;
        const int count = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        for (int r = 0; r < count; ++r) {
            SqlRow row;
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result.get(), r, c)) {
                    row.emplace_back(std::monostate{});
                } else {
                    row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                                 static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    PGconn* m_conn;
};

} // namespace

std::unique_ptr<SqlDatabase> openPostgres(const std::string& connection)
{
    return std::make_unique<PostgresDatabase>(connection);
}

} // namespace kelvora::service
