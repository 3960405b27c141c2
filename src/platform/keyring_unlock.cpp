#include "platform/keyring_unlock.h"

#include "core/worker.h"
#include "platform/secret_service_calls.h"
#include "platform/session_bus.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace kelvora {
namespace {

// The Secret Service, or null when none answers in time. The proxy is the
// process's shared one; the caller unrefs it.
SecretService* connectedService(GCancellable* cancellable)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (error != nullptr) g_error_free(error);
    return service;
}

// The items holding the key in any collection, locked or not; empty on any failure.
GList* masterKeyItems(SecretService* service, GCancellable* cancellable)
{
    GHashTable* attributes = secret_attributes_build(masterKeySchema(), "purpose", masterKeyPurpose, nullptr);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, masterKeySchema(), attributes, SECRET_SEARCH_ALL, cancellable,
                                              &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    return items;
}

bool anyUnlocked(GList* items)
{
    for (GList* it = items; it != nullptr; it = it->next) {
        if (!secret_item_get_locked(SECRET_ITEM(it->data))) return true;
    }
    return false;
}

// What to ask to unlock: the locked items holding the key (their collections
// unlock with them), else the default collection. Each entry holds a reference.
GList* unlockTargets(SecretService* service, GList* items, GCancellable* cancellable)
{
    GList* targets = nullptr;
    for (GList* it = items; it != nullptr; it = it->next) {
        if (secret_item_get_locked(SECRET_ITEM(it->data))) targets = g_list_prepend(targets, g_object_ref(it->data));
    }
    if (targets != nullptr) return targets;
    GError* error = nullptr;
    SecretCollection* fallback =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
    if (error != nullptr) g_error_free(error);
    return fallback != nullptr ? g_list_prepend(nullptr, fallback) : nullptr;
}

// Keyring calls wait for a person at the prompt: they get threads of their
// own, so the shared pool's few threads stay free for the app's other work.
// Never destroyed: a prompt still open when the app ends must not hold its
// exit until the deadline.
QThreadPool* keyringThreads()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(2);
        return threads;
    }();
    return pool;
}

} // namespace

bool secretServicePresent(std::chrono::milliseconds limit)
{
    if (!sessionBusReachable()) return false;
    SecretCallDeadline deadline(limit);
    SecretService* service = connectedService(deadline.cancellable());
    if (service == nullptr) return false;
    // A real call: the proxy alone is made even when nobody owns the name.
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
    const bool answered = error == nullptr;
    if (error != nullptr) g_error_free(error);
    if (collection != nullptr) g_object_unref(collection);
    g_object_unref(service);
    return answered;
}

bool unlockMasterKeyCollection(std::chrono::milliseconds limit)
{
    if (!sessionBusReachable()) return false;
    SecretCallDeadline deadline(limit);
    SecretService* service = connectedService(deadline.cancellable());
    if (service == nullptr) return false;
    GList* items = masterKeyItems(service, deadline.cancellable());
    bool unlocked = anyUnlocked(items);
    if (!unlocked) {
        GList* targets = unlockTargets(service, items, deadline.cancellable());
        if (targets != nullptr) {
            GError* error = nullptr;
            const gint count = secret_service_unlock_sync(service, targets, deadline.cancellable(), nullptr, &error);
            unlocked = error == nullptr && count > 0;
            if (error != nullptr) g_error_free(error);
            g_list_free_full(targets, g_object_unref);
        }
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return unlocked;
}

QCoro::Task<bool> SecretServiceUnlocker::present()
{
    const std::chrono::milliseconds limit = presenceLimit;
    co_return co_await onWorker(keyringThreads(), &secretServicePresent, limit);
}

QCoro::Task<bool> SecretServiceUnlocker::unlock()
{
    // At the deadline libsecret asks the service to take its prompt down and
    // waits for it to say so; a service that never does would hold the call
    // for good. The app stops waiting a little later regardless and leaves
    // that call to end (or not) on its own thread.
    const std::chrono::milliseconds limit = m_limit;
    QFuture<bool> asking = QtConcurrent::run(keyringThreads(), m_call, limit);
    auto watcher = std::make_shared<QFutureWatcher<bool>>();
    watcher->setFuture(asking);
    if (!asking.isFinished()) {
        const std::chrono::milliseconds patience = limit + m_grace;
        const auto finished = co_await qCoro(watcher.get(), &QFutureWatcher<bool>::finished, patience);
        if (!finished.has_value()) co_return false;
    }
    co_return asking.result();
}

KeyringUnlocker& KeyringUnlocker::system()
{
    static SecretServiceUnlocker unlocker;
    return unlocker;
}

} // namespace kelvora
