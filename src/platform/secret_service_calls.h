#pragma once

// What every blocking call to the Secret Service shares: the schema the data
// protection key is kept under, and the deadline that cancels a call nobody
// answers (an unlock prompt left open, a service that hangs).

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvora {

// The schema of the one item holding the key: purpose = masterKeyPurpose.
const SecretSchema* masterKeySchema();
inline constexpr const char* masterKeyPurpose = "master-key";

// Cancels its GCancellable once `limit` has passed, unless it is destroyed
// first. A cancelled call fails (or, for a prompt, is dismissed), so a
// keyring that waits for an answer nobody gives cannot hold a worker forever.
class SecretCallDeadline {
public:
    explicit SecretCallDeadline(std::chrono::milliseconds limit);
    ~SecretCallDeadline();
    SecretCallDeadline(const SecretCallDeadline&) = delete;
    SecretCallDeadline& operator=(const SecretCallDeadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace kelvora
