/*
 * Finds the newest installed PostgreSQL server binaries, then initialises and starts a throwaway
 * cluster in a fresh /tmp folder. The cluster uses trust authentication, and its Unix socket lives
 * in that folder with no TCP listener. shared() returns a single process-wide instance built on
 * first use. Its constructor records a skip reason when binaries, the folder or a non-root owner
 * are missing, but throws when initdb or the start fails. freshDatabase creates a new numbered
 * database on each call and returns its connection string. restart and the destructor drive
 * pg_ctl, and as root every command runs as nobody, who owns the folder.
 */
#include "service/postgres_cluster.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace kelvora::test {

namespace {

// With listen_addresses empty, the port only names the socket file in the cluster folder.
const char* const port = "5433";

std::string newestServerBinaries()
{
    std::string best;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
        const std::filesystem::path bin = entry.path() / "bin";
        // Candidates are compared as plain strings, and the greatest path with both initdb and
        // pg_ctl wins.
        if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl") && bin.string() > best) {
            best = bin.string();
        }
    }
    return best;
}

} // namespace

PostgresCluster& PostgresCluster::shared()
{
    static PostgresCluster cluster;
    return cluster;
}

bool PostgresCluster::run(const std::string& command, std::string* output) const
{
    // m_asUser prefixes runuser when running as root. Standard error is merged in, so a failure
    // carries its message.
    const std::string full = m_asUser + command + " 2>&1";
    std::FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    const int status = pclose(pipe);
    if (output) *output = text;
    // Only exit status 0 counts as success, and output is filled either way.
    return status == 0;
}

PostgresCluster::PostgresCluster()
{
    m_bin = newestServerBinaries();
    if (m_bin.empty()) {
        m_skipReason = "the PostgreSQL server binaries (initdb, pg_ctl under /usr/lib/postgresql) are not installed";
        return;
    }
    char pattern[] = "/tmp/kelvora-pg-XXXXXX";
    if (!mkdtemp(pattern)) {
        m_skipReason = "cannot make a temporary folder for the cluster";
        return;
    }
    m_folder = pattern;
    // PostgreSQL refuses to run as root, so the folder is handed to nobody and every command runs
    // as that user.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || chown(m_folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            m_skipReason = "running as root without a user 'nobody' to own the cluster";
            return;
        }
        m_asUser = "runuser -u nobody -- ";
    }
    std::string output;
    // Installed but failing is a failure, not a reason to skip.
    if (!run(m_bin + "/initdb -D " + m_folder + "/data -A trust -U kelvora -E UTF8 --no-sync", &output)) {
        throw std::runtime_error("initdb failed: " + output);
    }
    // -w waits until the server accepts connections, -k places the socket in the cluster folder,
    // and -F turns fsync off.
    if (!run(m_bin + "/pg_ctl -D " + m_folder + "/data -l " + m_folder + "/server.log -w -o \"-k " + m_folder +
                 " -c listen_addresses='' -p " + port + " -F\" start",
             &output)) {
        throw std::runtime_error("the PostgreSQL server did not start: " + output);
    }
    m_started = true;
}

PostgresCluster::~PostgresCluster()
{
    // An immediate stop skips the shutdown checkpoint, since the folder is removed right after.
    if (m_started) run(m_bin + "/pg_ctl -D " + m_folder + "/data -m immediate -w stop");
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

void PostgresCluster::restart()
{
    std::string output;
    // pg_ctl restart starts the server with the options it was started with.
    if (!run(m_bin + "/pg_ctl -D " + m_folder + "/data -l " + m_folder + "/server.log -m fast -w restart", &output)) {
        throw std::runtime_error("the PostgreSQL server did not restart: " + output);
    }
}

std::string PostgresCluster::freshDatabase()
{
    // The counter names the databases store_1, store_2 and so on, one per call, so tests never
    // share one.
    const std::string name = "store_" + std::to_string(++m_databases);
    const std::string admin = "host=" + m_folder + " port=" + port + " user=kelvora dbname=postgres";
    PGconn* conn = PQconnectdb(admin.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("cannot reach the test cluster: " + message);
    }
    PQclear(PQexec(conn, ("CREATE DATABASE " + name).c_str()));
    PQfinish(conn);
    // The returned string reaches the new database through the same socket folder and port.
    return "host=" + m_folder + " port=" + port + " user=kelvora dbname=" + name;
}

} // namespace kelvora::test
