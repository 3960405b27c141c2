#include "platform/data_protection.h"
#include "platform/master_key_store.h"
#include "support/temp_folder.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvora;
using kelvora::test::TempFolder;

namespace {

QByteArray keyOf(char c) { return QByteArray(32, c); }

// A keyring stand-in for the choice of where the master key lives.
class FakeStore final : public MasterKeyStore {
public:
    explicit FakeStore(bool answers, std::optional<QByteArray> key = std::nullopt) : answers(answers), key(key) {}
    bool available() override { return answers; }
    std::optional<QByteArray> read() override { return key; }
    void write(const QByteArray& k) override { key = k; ++writes; }
    bool answers;
    std::optional<QByteArray> key;
    int writes = 0;
};

} // namespace

TEST(AesGcmProtection, RoundTripsAndNeverShowsThePlaintext)
{
    AesGcmProtection protection(keyOf('k'));
    for (const QByteArray& plain : {QByteArray(), QByteArray("{}"), QByteArray("{\"DASHSCOPE_API_KEY\":\"sk-secret\"}")}) {
        const QByteArray blob = protection.protect(plain);
        EXPECT_FALSE(!plain.isEmpty() && blob.contains(plain));
        EXPECT_EQ(protection.unprotect(blob), plain);
    }
    // A fresh nonce every time: the same text never gives the same blob.
    EXPECT_NE(protection.protect("same"), protection.protect("same"));
}

TEST(AesGcmProtection, BlobsOfAnotherKeyOrDamagedBlobsDoNotOpen)
{
    AesGcmProtection mine(keyOf('a'));
    AesGcmProtection theirs(keyOf('b'));
    const QByteArray blob = theirs.protect("secret");
    EXPECT_THROW(mine.unprotect(blob), DataProtectionError);

    QByteArray flipped = mine.protect("secret");
    flipped[flipped.size() - 20] = char(flipped[flipped.size() - 20] ^ 1);
    EXPECT_THROW(mine.unprotect(flipped), DataProtectionError);
    EXPECT_THROW(mine.unprotect("short"), DataProtectionError);
    EXPECT_THROW(mine.unprotect(QByteArray(64, 'x')), DataProtectionError);
}

TEST(MasterKey, WhereTheKeyComesFromAndWhereANewOneGoes)
{
    struct Case {
        const char* name;
        bool serviceAnswers;
        std::optional<QByteArray> inService;
        std::optional<QByteArray> inFile;
        QByteArray expected;   // empty: a new random key
        int serviceWrites;
        int fileWrites;
    };
    const Case cases[] = {
        {"keyring key wins", true, keyOf('s'), keyOf('f'), keyOf('s'), 0, 0},
        {"key file when the keyring has none", true, std::nullopt, keyOf('f'), keyOf('f'), 0, 0},
        {"key file when no keyring answers", false, keyOf('s'), keyOf('f'), keyOf('f'), 0, 0},
        {"new key goes to the keyring", true, std::nullopt, std::nullopt, {}, 1, 0},
        {"new key goes to the file without keyring", false, std::nullopt, std::nullopt, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore service(c.serviceAnswers, c.inService);
        FakeStore file(true, c.inFile);
        const QByteArray key = obtainMasterKey(service, file);
        EXPECT_EQ(key.size(), 32);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(key, c.expected);
        }
        EXPECT_EQ(service.writes, c.serviceWrites);
        EXPECT_EQ(file.writes, c.fileWrites);
    }
}

TEST(KeyFileStore, KeepsTheKeyReadableOnlyByTheUser)
{
    TempFolder dir;
    KeyFileStore store(dir.file("config/kelvora/data-protection.key"));
    EXPECT_EQ(store.read(), std::nullopt);
    store.write(keyOf('z'));
    EXPECT_EQ(store.read(), keyOf('z'));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("config/kelvora/data-protection.key")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("config/kelvora")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(KeyFileStore, ADamagedKeyFileIsAnErrorAndIsNeverReplaced)
{
    TempFolder dir;
    dir.write("key", "too short");
    KeyFileStore store(dir.file("key"));
    FakeStore noKeyring(false);
    EXPECT_THROW(obtainMasterKey(noKeyring, store), DataProtectionError);
    EXPECT_EQ(dir.read("key"), "too short");
}

TEST(CurrentUserProtection, KeepsItsKeyInTheUsersConfigFolderWithoutAKeyring)
{
    DataProtection& protection = DataProtection::forCurrentUser();
    const QByteArray blob = protection.protect("hello");
    EXPECT_EQ(protection.unprotect(blob), "hello");
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/kelvora/data-protection.key"));
    EXPECT_EQ(defaultKeyFilePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/kelvora/data-protection.key");
}
