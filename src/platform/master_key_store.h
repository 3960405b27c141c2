#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace kelvora {

// Somewhere the user's 256-bit data protection key can live.
class MasterKeyStore {
public:
    virtual ~MasterKeyStore() = default;
    virtual bool available() = 0;                    // the store answers at all
    virtual std::optional<QByteArray> read() = 0;    // none when no key is kept yet
    virtual void write(const QByteArray& key) = 0;
};

// A file readable only by the user (mode 0600 in a 0700 folder).
class KeyFileStore final : public MasterKeyStore {
public:
    explicit KeyFileStore(QString path) : m_path(std::move(path)) {}
    bool available() override { return true; }
    std::optional<QByteArray> read() override;   // a damaged file is an error, never replaced
    void write(const QByteArray& key) override;

private:
    QString m_path;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) over D-Bus.
class SecretServiceStore final : public MasterKeyStore {
public:
    bool available() override;
    std::optional<QByteArray> read() override;
    void write(const QByteArray& key) override;

private:
    std::optional<bool> m_available;
};

// The key to use: an existing key in the Secret Service, else an existing key
// file, else a new key kept in the Secret Service when it answers and in the
// key file otherwise. An existing key is never replaced.
QByteArray obtainMasterKey(MasterKeyStore& secretService, MasterKeyStore& keyFile);

// The key file's default place: the user's config folder.
QString defaultKeyFilePath();

} // namespace kelvora
