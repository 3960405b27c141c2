// Asking the real GNOME Keyring of the private session bus to unlock. The
// bus has no desktop to show the unlock prompt: GNOME's prompter cannot
// start, so every prompt ends dismissed at once.
#include "platform/data_protection.h"
#include "platform/keyring_unlock.h"
#include "platform/master_key_store.h"

#include "support/await.h"
#include "support/temp_folder.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

constexpr const char* loginCollection = "/org/freedesktop/secrets/collection/login";

// Unlocks the login collection with its password, as the desktop's keyring
// manager does (through GNOME Keyring's own interface, over a plain session).
bool unlockElsewhere()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return false;
    }
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    bool unlocked = false;
    if (opened != nullptr) {
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        static const char password[] = "kelvora-test";
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1), "text/plain");
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", loginCollection, secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        unlocked = reply != nullptr;
        if (reply != nullptr) g_variant_unref(reply);
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    if (error != nullptr) g_error_free(error);
    g_object_unref(bus);
    return unlocked;
}

// Locks every collection; the number locked.
int lockEverything()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (service == nullptr) {
        g_error_free(error);
        return 0;
    }
    GList* collections = secret_service_get_collections(service);
    const gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    if (error != nullptr) g_error_free(error);
    return locked;
}

// A request libsecret never returns from: seen when the service does not
// take its prompt down after the deadline dismissed it. Released at the end.
std::mutex stuckMutex;
std::condition_variable stuckReleased;
bool stuckCanEnd = false;

bool neverAnswers(std::chrono::milliseconds)
{
    std::unique_lock lock(stuckMutex);
    stuckReleased.wait(lock, [] { return stuckCanEnd; });
    return true;
}

class KeyringUnlockTest : public ::testing::Test {
protected:
    // Whatever ran before (the store's tests end with the keyring locked),
    // each test starts and ends with it unlocked.
    void SetUp() override { ASSERT_TRUE(unlockElsewhere()); }
    void TearDown() override { EXPECT_TRUE(unlockElsewhere()); }

    kelvora::test::TempFolder dir;
    KeyFileStore keyFile{dir.file("config/data-protection.key")};
    const QString record = dir.file("config/data-protection.key-id");
};

} // namespace

TEST_F(KeyringUnlockTest, WithNobodyToPromptTheKeyringStaysLockedUntilUnlockedElsewhere)
{
    SecretServiceStore keyring;
    const QByteArray key = obtainMasterKey(keyring, keyFile, record);
    ASSERT_GT(lockEverything(), 0);

    const std::chrono::seconds limit{30};
    SecretServiceUnlocker unlocker(limit);
    EXPECT_TRUE(kelvora::test::await(unlocker.present()));
    QElapsedTimer asking;
    asking.start();
    EXPECT_FALSE(kelvora::test::await(unlocker.unlock()));
    EXPECT_LT(asking.elapsed(), std::chrono::milliseconds(limit).count());

    // Still locked: no key is given and none is made.
    SecretServiceStore stillLocked;
    EXPECT_THROW(obtainMasterKey(stillLocked, keyFile, record, KeyNeed::MayCreate), MasterKeyUnavailable);
    EXPECT_FALSE(QFileInfo::exists(dir.file("config/data-protection.key")));

    // Unlocked elsewhere: asking again finds it unlocked, and the key is the one made before.
    ASSERT_TRUE(unlockElsewhere());
    EXPECT_TRUE(kelvora::test::await(unlocker.unlock()));
    SecretServiceStore unlocked;
    EXPECT_EQ(obtainMasterKey(unlocked, keyFile, record), key);
}

TEST(KeyringUnlockDeadline, ARequestThatNeverReturnsCountsAsNotUnlockedAfterTheGrace)
{
    {
        std::lock_guard lock(stuckMutex);
        stuckCanEnd = false;
    }
    const std::chrono::milliseconds limit{200};
    const std::chrono::milliseconds grace{300};
    SecretServiceUnlocker unlocker(limit, grace, &neverAnswers);
    QElapsedTimer asking;
    asking.start();
    EXPECT_FALSE(kelvora::test::await(unlocker.unlock()));
    // Given up while the request still runs, at the deadline and its grace
    // (Qt's coarse timers may fire up to 5 % early).
    EXPECT_GE(asking.elapsed(), (limit + grace).count() * 9 / 10);
    {
        std::lock_guard lock(stuckMutex);
        stuckCanEnd = true;
    }
    stuckReleased.notify_all();
}

TEST(KeyringUnlockWithoutBus, NoSessionBusMeansNoKeyringToAsk)
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    kelvora::test::TempFolder empty;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(empty.path()));
    SecretServiceUnlocker unlocker(std::chrono::seconds(5));
    EXPECT_FALSE(kelvora::test::await(unlocker.present()));
    EXPECT_FALSE(kelvora::test::await(unlocker.unlock()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_RUNTIME_DIR", runtime);
}
