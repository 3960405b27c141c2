#include "platform/data_protection.h"
#include "platform/master_key_store.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kelvora;

// Runs on a private session bus with an unlocked GNOME Keyring.
TEST(SecretServiceStore, KeepsTheMasterKeyInTheKeyringAndNoKeyFile)
{
    SecretServiceStore keyring;
    ASSERT_TRUE(keyring.available());
    KeyFileStore keyFile(defaultKeyFilePath());

    const QByteArray first = obtainMasterKey(keyring, keyFile);
    EXPECT_EQ(first.size(), 32);
    EXPECT_FALSE(QFileInfo::exists(defaultKeyFilePath()));

    SecretServiceStore again;
    EXPECT_EQ(again.read(), first);
    EXPECT_EQ(obtainMasterKey(again, keyFile), first);

    DataProtection& protection = DataProtection::forCurrentUser();
    EXPECT_EQ(protection.unprotect(protection.protect("{}")), "{}");
    EXPECT_EQ(AesGcmProtection(first).unprotect(protection.protect("same key")), "same key");
}
