#include "platform/master_key_store.h"

#include "core/files.h"
#include "platform/data_protection.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/rand.h>

#include <sys/stat.h>

namespace kelvora {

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
    const QString folder = QFileInfo(m_path).absolutePath();
    files::ensureDirectory(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The temporary file is created with mode 0600, so the key is never
    // readable by others, not even for a moment.
    files::writeAtomically(m_path, m_path + QStringLiteral(".tmp"), key);
}

QByteArray obtainMasterKey(MasterKeyStore& secretService, MasterKeyStore& keyFile)
{
    const bool serviceAnswers = secretService.available();
    if (serviceAnswers) {
        if (std::optional<QByteArray> key = secretService.read()) return *key;
    }
    if (std::optional<QByteArray> key = keyFile.read()) return *key;

    QByteArray key(32, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1) {
        throw DataProtectionError(QStringLiteral("无法生成数据保护密钥。"));
    }
    if (serviceAnswers) {
        secretService.write(key);
    } else {
        keyFile.write(key);
    }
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

} // namespace kelvora
