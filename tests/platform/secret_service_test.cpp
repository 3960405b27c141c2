/*
 * Runs obtainMasterKey against the real Secret Service keyring through SecretServiceStore, with a
 * KeyFileStore beside it. The tests share the keyring and run in file order: the first makes or
 * finds a key, the second removes it and moves a key file into the keyring, and the last locks
 * every collection, so no test may follow it.
 */
#include "platform/data_protection.h"
#include "platform/master_key_store.h"

#include "support/temp_folder.h"

#include <QFileInfo>

#include <libsecret/secret.h>

#include <gtest/gtest.h>

using namespace kelvora;

// Runs on a private session bus with an unlocked GNOME Keyring.
TEST(SecretServiceStore, KeepsTheMasterKeyInTheKeyringAndNoKeyFile)
{
    SecretServiceStore keyring;
    ASSERT_TRUE(keyring.available());
    KeyFileStore keyFile(defaultKeyFilePath());

    const QByteArray first = obtainMasterKey(keyring, keyFile, defaultKeyRecordPath());
    EXPECT_EQ(first.size(), 32);
    // With a keyring that answers, the new key goes there and no key file is written.
    EXPECT_FALSE(QFileInfo::exists(defaultKeyFilePath()));

    SecretServiceStore again;
    EXPECT_EQ(again.read(), first);
    EXPECT_EQ(obtainMasterKey(again, keyFile, defaultKeyRecordPath()), first);

    DataProtection& protection = DataProtection::forCurrentUser();
    EXPECT_EQ(protection.unprotect(protection.protect("{}")), "{}");
    EXPECT_EQ(AesGcmProtection(first).unprotect(protection.protect("same key")), "same key");
}

TEST(SecretServiceStore, AKeyFileMovesIntoTheKeyringAndTheKeyringAloneKeepsIt)
{
    SecretServiceStore keyring;
    ASSERT_TRUE(keyring.available());
    // Clears the keyring so that the file's key is the only one to move.
    keyring.remove();
    EXPECT_EQ(keyring.read(), std::nullopt);

    kelvora::test::TempFolder dir;
    KeyFileStore keyFile(dir.file("config/data-protection.key"));
    const QByteArray fileKey(32, 'f');
    keyFile.write(fileKey);
    const QString record = dir.file("config/data-protection.key-id");

    EXPECT_EQ(obtainMasterKey(keyring, keyFile, record), fileKey);
    // A fresh store reads the moved key back, and the key file is gone.
    EXPECT_EQ(SecretServiceStore().read(), fileKey);
    EXPECT_FALSE(QFileInfo::exists(dir.file("config/data-protection.key")));

    SecretServiceStore later;
    EXPECT_EQ(obtainMasterKey(later, keyFile, record), fileKey);
    EXPECT_FALSE(QFileInfo::exists(dir.file("config/data-protection.key")));
}

// Last in this file: it leaves the test keyring locked.
TEST(SecretServiceStore, ALockedKeyringGivesAClearMessageAndNoSecondKey)
{
    kelvora::test::TempFolder dir;
    KeyFileStore keyFile(dir.file("config/data-protection.key"));
    const QString record = dir.file("config/data-protection.key-id");
    SecretServiceStore keyring;
    // A key is made or found first, so a record exists and locking the keyring cannot lead to a
    // new key.
    const QByteArray made = obtainMasterKey(keyring, keyFile, record);

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr);
    GList* collections = secret_service_get_collections(service);
    // Returns how many collections were locked, and at least one must be, or the rest of the test
    // proves nothing.
    const gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    ASSERT_EQ(error, nullptr);
    ASSERT_GT(locked, 0);

    SecretServiceStore whileLocked;
    try {
        obtainMasterKey(whileLocked, keyFile, record);
        ADD_FAILURE() << "a key was given while the keyring is locked";
    } catch (const MasterKeyUnavailable& e) {
        // A locked keyring still answers, but hides the key.
        EXPECT_EQ(e.text(), keyringWithoutKeyMessage());
    }
    // No key file was made as a fallback.
    EXPECT_FALSE(QFileInfo::exists(dir.file("config/data-protection.key")));
    EXPECT_EQ(made.size(), 32);
}
