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
    virtual void remove() = 0;                       // forgets the key kept here
};

// A file readable only by the user (mode 0600 in a 0700 folder).
class KeyFileStore final : public MasterKeyStore {
public:
    explicit KeyFileStore(QString path) : m_path(std::move(path)) {}
    bool available() override { return true; }
    std::optional<QByteArray> read() override;   // a damaged file is an error, never replaced
    void write(const QByteArray& key) override;
    void remove() override;

private:
    QString m_path;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) over D-Bus.
class SecretServiceStore final : public MasterKeyStore {
public:
    bool available() override;
    std::optional<QByteArray> read() override;   // MasterKeyUnavailable when it stops answering
    void write(const QByteArray& key) override;
    void remove() override;

private:
    std::optional<bool> m_available;
};

// Whether a new key may be made when none is found: only when something is
// about to be protected, never to open an existing blob.
enum class KeyNeed { MayCreate, ExistingOnly };

// The one key of this user. Once a key exists anywhere it is the only key:
//  - The key record (a small file beside the key file, holding the key's id
//    and nothing secret) is the evidence that a key exists and which one it
//    is. With a record, only the recorded key is used; when neither the
//    keyring nor the key file gives it, MasterKeyUnavailable says why
//    (keyring locked or not running, or keyring without the key) and
//    nothing is changed or made.
//  - Without a record (first start, or a key made before records existed):
//    the keyring's key, else the key file's, else (MayCreate only) a new key
//    kept in the keyring when it answers, in the key file otherwise; then the
//    record is written.
//  - A key found in the key file while the keyring answers is moved into the
//    keyring (written, read back, then the file is removed), never copied
//    into a second key.
QByteArray obtainMasterKey(MasterKeyStore& keyring, MasterKeyStore& keyFile, const QString& recordPath,
                           KeyNeed need = KeyNeed::MayCreate);

// The key file's default place: the user's config folder.
QString defaultKeyFilePath();

// The key record's default place, beside the key file.
QString defaultKeyRecordPath();

// The messages of MasterKeyUnavailable.
QString keyringSilentMessage();
QString keyringWithoutKeyMessage();

} // namespace kelvora
