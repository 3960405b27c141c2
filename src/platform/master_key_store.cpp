#include "platform/master_key_store.h"

#include "core/errors.h"
#include "core/files.h"
#include "platform/data_protection.h"

#include <QFileInfo>

#include <openssl/rand.h>

#include <sys/stat.h>

namespace kelvora {
namespace {

void ensurePrivateFolderOf(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    files::ensureDirectory(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

// The recorded key id, or none when no record exists. A damaged record is an
// error and is never replaced: it is the only evidence of which key is ours.
std::optional<QByteArray> readRecord(const QString& path)
{
    if (!files::exists(path)) return std::nullopt;
    const QByteArray text = files::readAll(path).trimmed();
    const QByteArray id = QByteArray::fromHex(text);
    if (text.size() != 16 || id.size() != 8 || id.toHex() != text.toLower()) {
        throw DataProtectionError(QStringLiteral("数据保护密钥记录已损坏：%1").arg(path));
    }
    return id;
}

void writeMasterKeyRecord(const QString& path, const QByteArray& id)
{
    ensurePrivateFolderOf(path);
    files::writeAtomically(path, path + QStringLiteral(".tmp"), id.toHex() + '\n');
}

QByteArray newKey()
{
    QByteArray key(32, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1) {
        throw DataProtectionError(QStringLiteral("无法生成数据保护密钥。"));
    }
    return key;
}

bool holds(const std::optional<QByteArray>& found, const QByteArray& id)
{
    return found.has_value() && masterKeyId(*found) == id;
}

// Moves the key out of the key file into the keyring that now answers. The
// file is removed only once the keyring gives the key back; if the keyring
// refuses, the key simply stays in the file.
void moveIntoKeyring(MasterKeyStore& keyring, MasterKeyStore& keyFile, const QByteArray& key,
                     const std::optional<QByteArray>& inKeyring)
{
    try {
        if (inKeyring != key) {
            keyring.write(key);
            if (keyring.read() != key) return;
        }
        keyFile.remove();
    } catch (const KelvoraError&) {
    }
}

} // namespace

QString keyringSilentMessage()
{
    return QStringLiteral("密钥环已锁定或没有运行，无法取得数据保护密钥；请解锁或启动密钥环后重试。已保存的设置没有改动。");
}

QString keyringWithoutKeyMessage()
{
    return QStringLiteral("密钥环中找不到本机的数据保护密钥（密钥环可能已锁定）；请解锁原来的密钥环后重试。已保存的设置没有改动。");
}

std::optional<QByteArray> KeyFileStore::read()
{
    if (!files::exists(m_path)) return std::nullopt;
    QByteArray key = files::readAll(m_path);
    if (key.size() != 32) {
        wipe(key);
        throw DataProtectionError(QStringLiteral("数据保护密钥文件已损坏：%1").arg(m_path));
    }
    return key;
}

void KeyFileStore::write(const QByteArray& key)
{
    ensurePrivateFolderOf(m_path);
    // The temporary file is created with mode 0600, so the key is never
    // readable by others, not even for a moment.
    files::writeAtomically(m_path, m_path + QStringLiteral(".tmp"), key);
}

void KeyFileStore::remove()
{
    files::removeIfExists(m_path);
    files::syncDirectoryOf(m_path);
}

QByteArray obtainMasterKey(MasterKeyStore& keyring, MasterKeyStore& keyFile, const QString& recordPath, KeyNeed need)
{
    // Everything is read before anything is written, so a failure here
    // changes nothing.
    const std::optional<QByteArray> recorded = readRecord(recordPath);
    const bool answers = keyring.available();
    const std::optional<QByteArray> inKeyring = answers ? keyring.read() : std::nullopt;
    const std::optional<QByteArray> inFile = keyFile.read();

    QByteArray key;
    if (recorded) {
        if (holds(inKeyring, *recorded)) {
            key = *inKeyring;
        } else if (holds(inFile, *recorded)) {
            key = *inFile;
        } else {
            throw MasterKeyUnavailable(answers ? keyringWithoutKeyMessage() : keyringSilentMessage());
        }
    } else if (inKeyring) {
        key = *inKeyring;
    } else if (inFile) {
        key = *inFile;
    } else if (need == KeyNeed::ExistingOnly) {
        // No record and no key anywhere this user can reach: no key was ever
        // made here, so the blob was made elsewhere (another user or machine),
        // whether or not a keyring answers.
        throw DataProtectionError(QStringLiteral("还没有数据保护密钥，受保护的数据无法打开。"));
    } else {
        key = newKey();
        // Kept first, recorded second: a crash in between leaves a key
        // without a record, which the next start adopts.
        if (answers) {
            keyring.write(key);
        } else {
            keyFile.write(key);
        }
    }

    if (!recorded) writeMasterKeyRecord(recordPath, masterKeyId(key));
    if (answers && inFile == key) moveIntoKeyring(keyring, keyFile, key, inKeyring);
    return key;
}

QString defaultKeyFilePath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        config = home.isEmpty() ? QStringLiteral(".") : home + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/kelvora/data-protection.key");
}

QString defaultKeyRecordPath() { return defaultKeyFilePath() + QStringLiteral("-id"); }

} // namespace kelvora
