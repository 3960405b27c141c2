#pragma once

#include <string>

namespace kelvora::test {

// A throwaway PostgreSQL cluster for this test process: initdb in a
// temporary folder, the server listening only on a Unix socket in that
// folder, stopped and removed when the process ends. As root (CI) the
// cluster belongs to the unprivileged user "nobody", since PostgreSQL
// refuses to run as root.
class PostgresCluster {
public:
    // The one cluster of this process, started on first use.
    static PostgresCluster& shared();

    bool available() const { return m_skipReason.empty(); }
    const std::string& skipReason() const { return m_skipReason; }
    // A libpq connection string for a database of its own, made empty.
    std::string freshDatabase();
    // Stops the server (ending every connection) and starts it again.
    void restart();

    ~PostgresCluster();

private:
    PostgresCluster();
    bool run(const std::string& command, std::string* output = nullptr) const;

    std::string m_bin;
    std::string m_folder;
    std::string m_asUser;   // "runuser -u nobody -- " as root, else empty
    std::string m_skipReason;
    int m_databases = 0;
    bool m_started = false;
};

} // namespace kelvora::test
