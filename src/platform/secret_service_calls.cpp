/*
 * Holds the schema the key item is kept under, and a deadline whose watcher thread cancels a
 * GCancellable once its limit passes unless the object is destroyed first.
 */
#include "platform/secret_service_calls.h"

namespace kelvora {

const SecretSchema* masterKeySchema()
{
    static const SecretSchema s = {
        "org.kelvora.DataProtection",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

SecretCallDeadline::SecretCallDeadline(std::chrono::milliseconds limit) : m_cancellable(g_cancellable_new())
{
    m_thread = std::thread([this, limit] {
        std::unique_lock lock(m_mutex);
        // If the destructor sets m_finished first, the cancel is skipped.
        if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) g_cancellable_cancel(m_cancellable);
    });
}

SecretCallDeadline::~SecretCallDeadline()
{
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
    // Released only after the join, so the thread never touches a freed object.
    g_object_unref(m_cancellable);
}

} // namespace kelvora
