/*
 * Exercises AesGcmProtection's blob format and how obtainMasterKey chooses among a keyring store,
 * a key file store and a key-id record file. FakeStore implements MasterKeyStore with switches for
 * answering and being locked, plus write and removal counters, so tests can check which store
 * received a key. start wraps obtainMasterKey and turns a thrown KelvoraError into its text, so a
 * series of starts can be compared. Several tests drive the same stores through repeated starts,
 * so the order of the calls and the stores' state between them matters.
 */
#include "platform/data_protection.h"
#include "platform/master_key_store.h"
#include "core/errors.h"
#include "support/temp_folder.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvora;
using kelvora::test::TempFolder;

namespace {

// Keys are 32 bytes, the size obtainMasterKey is expected to return, and filling a key with one
// letter makes different keys easy to tell apart.
QByteArray keyOf(char c) { return QByteArray(32, c); }

// A keyring stand-in for the choice of where the master key lives. A locked
// keyring answers but gives no key.
class FakeStore final : public MasterKeyStore {
public:
    explicit FakeStore(bool answers, std::optional<QByteArray> key = std::nullopt) : answers(answers), key(key) {}
    bool available() override { return answers; }
    std::optional<QByteArray> read() override
    {
        // A keyring that does not answer throws, unlike a locked one, which answers with no key.
        if (!answers) throw MasterKeyUnavailable(keyringSilentMessage());
        return locked ? std::nullopt : key;
    }
    void write(const QByteArray& k) override
    {
        // Writing into a locked keyring fails, which lets a test see a move from the key file
        // being refused.
        if (locked) throw DataProtectionError("locked");
        key = k;
        ++writes;
    }
    void remove() override { key.reset(); ++removals; }
    bool answers;
    bool locked = false;
    std::optional<QByteArray> key;
    int writes = 0;
    int removals = 0;
};

// The key a start of the app ends up with, or the text of its failure.
struct StartResult {
    QByteArray key;
    QString failure;
};

StartResult start(MasterKeyStore& keyring, MasterKeyStore& keyFile, const QString& record,
                  KeyNeed need = KeyNeed::MayCreate)
{
    try {
        return {obtainMasterKey(keyring, keyFile, record, need), {}};
    } catch (const KelvoraError& e) {
        return {{}, e.text()};
    }
}

} // namespace

TEST(AesGcmProtection, RoundTripsAndNeverShowsThePlaintext)
{
    AesGcmProtection protection(keyOf('k'));
    for (const QByteArray& plain : {QByteArray(), QByteArray("{}"), QByteArray("{\"DASHSCOPE_API_KEY\":\"sk-secret\"}")}) {
        const QByteArray blob = protection.protect(plain);
        // The empty plaintext is skipped, since every blob contains an empty array.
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
    // Flips a single bit near the end of the blob, and authenticated decryption has to reject it.
    flipped[flipped.size() - 20] = char(flipped[flipped.size() - 20] ^ 1);
    EXPECT_THROW(mine.unprotect(flipped), DataProtectionError);
    EXPECT_THROW(mine.unprotect("short"), DataProtectionError);
    // Long enough to parse but not made by protect, so it must fail authentication rather than
    // yield bytes.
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
    // Each row gives whether the keyring answers, what each store holds, the key expected and how
    // many writes each store takes. For example, when the keyring answers but is empty, a key
    // found only in the file is returned and written to the keyring once.
    const Case cases[] = {
        {"keyring key wins", true, keyOf('s'), keyOf('f'), keyOf('s'), 0, 0},
        {"key file moves into the keyring", true, std::nullopt, keyOf('f'), keyOf('f'), 1, 0},
        {"key file when no keyring answers", false, keyOf('s'), keyOf('f'), keyOf('f'), 0, 0},
        {"new key goes to the keyring", true, std::nullopt, std::nullopt, {}, 1, 0},
        {"new key goes to the file without keyring", false, std::nullopt, std::nullopt, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        FakeStore service(c.serviceAnswers, c.inService);
        // The file store always answers; only the keyring's availability varies.
        FakeStore file(true, c.inFile);
        const QByteArray key = obtainMasterKey(service, file, dir.file("key-id"));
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
    EXPECT_THROW(obtainMasterKey(noKeyring, store, dir.file("key-id")), DataProtectionError);
    // The damaged file keeps its bytes, so no new key was written over it.
    EXPECT_EQ(dir.read("key"), "too short");
}

TEST(CurrentUserProtection, KeepsItsKeyInTheUsersConfigFolderWithoutAKeyring)
{
    DataProtection& protection = DataProtection::forCurrentUser();
    const QByteArray blob = protection.protect("hello");
    EXPECT_EQ(protection.unprotect(blob), "hello");
    // The key file path is built from XDG_CONFIG_HOME.
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/kelvora/data-protection.key"));
    EXPECT_EQ(defaultKeyFilePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/kelvora/data-protection.key");
}

TEST(MasterKey, KeyringUpDownUpKeepsOneKeyAndChangesNothingWhileDown)
{
    TempFolder dir;
    const QString record = dir.file("config/data-protection.key-id");
    FakeStore keyring(true);
    FakeStore keyFile(true);

    const StartResult first = start(keyring, keyFile, record);
    ASSERT_EQ(first.key.size(), 32);
    EXPECT_EQ(keyring.key, first.key);

    // Once a key was made in the keyring and recorded, a silent keyring must not lead to a key
    // file or a second key, whether or not a new key may be made.
    keyring.answers = false;
    for (KeyNeed need : {KeyNeed::MayCreate, KeyNeed::ExistingOnly}) {
        const StartResult down = start(keyring, keyFile, record, need);
        EXPECT_EQ(down.failure, keyringSilentMessage());
        EXPECT_EQ(keyFile.key, std::nullopt);
        EXPECT_EQ(keyFile.writes, 0);
    }

    keyring.answers = true;
    EXPECT_EQ(start(keyring, keyFile, record).key, first.key);
    // Still one write, because the key found again is the one made first.
    EXPECT_EQ(keyring.writes, 1);
}

TEST(MasterKey, AKeyFileMadeWithoutKeyringMovesIntoTheKeyringOnce)
{
    TempFolder dir;
    const QString record = dir.file("key-id");
    FakeStore keyring(false);
    KeyFileStore keyFile(dir.file("config/data-protection.key"));

    const QByteArray made = start(keyring, keyFile, record).key;
    ASSERT_EQ(made.size(), 32);
    EXPECT_EQ(keyFile.read(), made);

    keyring.answers = true;
    // With the keyring answering, the file's key is written to it and the file is emptied.
    EXPECT_EQ(start(keyring, keyFile, record).key, made);
    EXPECT_EQ(keyring.key, made);
    EXPECT_EQ(keyFile.read(), std::nullopt);   // moved, not copied

    EXPECT_EQ(start(keyring, keyFile, record).key, made);
    EXPECT_EQ(keyring.writes, 1);

    // Now the key lives in the keyring only: without it, no key is made.
    keyring.answers = false;
    // The record now points to a key that only the keyring holds, so the file store is not used as
    // a fallback.
    EXPECT_EQ(start(keyring, keyFile, record).failure, keyringSilentMessage());
    EXPECT_EQ(keyFile.read(), std::nullopt);
}

TEST(MasterKey, ALockedKeyringGivesAClearMessageAndNoSecondKey)
{
    TempFolder dir;
    const QString record = dir.file("key-id");
    FakeStore keyring(true);
    FakeStore keyFile(true);
    const QByteArray made = start(keyring, keyFile, record).key;

    keyring.locked = true;
    const StartResult locked = start(keyring, keyFile, record);
    // A locked keyring answers with no key, which gives its own message and no new key in either
    // store.
    EXPECT_EQ(locked.failure, keyringWithoutKeyMessage());
    EXPECT_EQ(keyFile.writes, 0);
    EXPECT_EQ(keyring.writes, 1);

    keyring.locked = false;
    EXPECT_EQ(start(keyring, keyFile, record).key, made);
}

TEST(MasterKey, AFileMoveThatTheKeyringRefusesKeepsTheFile)
{
    TempFolder dir;
    FakeStore keyring(true);
    keyring.locked = true;
    FakeStore keyFile(true, keyOf('f'));
    // The write into the locked keyring throws, yet the file's key is still returned and the file
    // is not removed.
    EXPECT_EQ(start(keyring, keyFile, dir.file("key-id")).key, keyOf('f'));
    EXPECT_EQ(keyFile.key, keyOf('f'));
    EXPECT_EQ(keyFile.removals, 0);
}

TEST(MasterKey, OpeningABlobNeverMakesAKey)
{
    TempFolder dir;
    FakeStore keyring(true);
    FakeStore keyFile(true);
    // ExistingOnly with no record fails even when the keyring answers and is empty.
    EXPECT_FALSE(start(keyring, keyFile, dir.file("key-id"), KeyNeed::ExistingOnly).failure.isEmpty());
    // Without a record, no key was ever made for this user here: the blob is
    // someone else's, whether or not the keyring answers.
    keyring.answers = false;
    EXPECT_EQ(start(keyring, keyFile, dir.file("key-id"), KeyNeed::ExistingOnly).failure,
              "还没有数据保护密钥，受保护的数据无法打开。");
    EXPECT_EQ(keyring.writes + keyFile.writes, 0);
    // No record file is written on failure.
    EXPECT_FALSE(dir.exists("key-id"));
}

TEST(MasterKey, TheRecordNamesTheKeyAndADamagedRecordIsNeverReplaced)
{
    TempFolder dir;
    FakeStore keyring(true, keyOf('s'));
    FakeStore keyFile(true);
    EXPECT_EQ(start(keyring, keyFile, dir.file("key-id")).key, keyOf('s'));
    // The record holds the key id in hex, followed by a newline.
    EXPECT_EQ(dir.read("key-id"), masterKeyId(keyOf('s')).toHex() + "\n");

    // A keyring that now holds some other key is not taken for ours.
    keyring.key = keyOf('x');
    // The keyring's key no longer matches the recorded id, so it is treated as missing.
    EXPECT_EQ(start(keyring, keyFile, dir.file("key-id")).failure, keyringWithoutKeyMessage());

    dir.write("damaged-id", "not an id");
    EXPECT_FALSE(start(keyring, keyFile, dir.file("damaged-id")).failure.isEmpty());
    EXPECT_EQ(dir.read("damaged-id"), "not an id");
}

TEST(AesGcmProtection, BlobsNameTheirKeyAndOlderBlobsWithoutANameStillOpen)
{
    AesGcmProtection protection(keyOf('k'));
    const QByteArray blob = protection.protect("secret");
    // New blobs start with a four-byte tag followed by an eight-byte key id, the layout the
    // relabelling below relies on.
    EXPECT_TRUE(blob.startsWith("KVP2"));
    EXPECT_EQ(AesGcmProtection::keyIdOf(blob), masterKeyId(keyOf('k')));
    EXPECT_NE(masterKeyId(keyOf('k')), masterKeyId(keyOf('j')));

    // A blob of the earlier form: "KVP1" | nonce | ciphertext | tag, made
    // under key 'k' with the plaintext "old settings".
    const QByteArray older = QByteArray::fromHex(
        "4b5650310000000000000000000000008f029489b4ca604e46707583f08c0d4d24ba343af50e3a10be2592b7");
    // A blob of the older form carries no key id, so keyIdOf returns an empty result.
    EXPECT_EQ(AesGcmProtection::keyIdOf(older), QByteArray());
    EXPECT_EQ(protection.unprotect(older), "old settings");

    // The key id is authenticated: a blob relabelled with another id does not open.
    QByteArray relabelled = blob;
    // Overwrites the eight id bytes after the tag with another key's id, and even that other key
    // must not open the blob.
    relabelled.replace(4, 8, masterKeyId(keyOf('j')));
    EXPECT_THROW(AesGcmProtection(keyOf('j')).unprotect(relabelled), DataProtectionError);
}
