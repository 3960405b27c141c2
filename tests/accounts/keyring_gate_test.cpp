// The storage error of the account gate when the keyring holding the data
// protection key is locked: "解锁密钥环" and "重试", over a keyring the test
// locks and unlocks and an unlock prompt the test answers.
#include "accounts/gate_fixture.h"
#include "accounts/storage_error_view.h"
#include "platform/keyring_unlock.h"
#include "platform/master_key_store.h"
#include "ui/soft_button.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// A desktop keyring that hides what it holds while locked, as GNOME Keyring does.
class LockableKeyring final : public MasterKeyStore {
public:
    bool available() override { return true; }
    std::optional<QByteArray> read() override { return locked ? std::nullopt : key; }
    void write(const QByteArray& value) override
    {
        ++writes;
        key = value;
    }
    void remove() override { key.reset(); }

    bool locked = false;
    std::optional<QByteArray> key;
    int writes = 0;
};

// The data protection by the app's own rules over that keyring and a key
// file: the key is obtained afresh on every call, as a new process would.
class LockableProtection final : public DataProtection {
public:
    LockableProtection(LockableKeyring& keyring, QString folder) : m_keyring(keyring), m_folder(std::move(folder)) {}
    QByteArray protect(const QByteArray& plain) override { return cipher(KeyNeed::MayCreate).protect(plain); }
    QByteArray unprotect(const QByteArray& blob) override { return cipher(KeyNeed::ExistingOnly).unprotect(blob); }

    QString keyFile() const { return m_folder + QStringLiteral("/data-protection.key"); }

private:
    AesGcmProtection cipher(KeyNeed need)
    {
        KeyFileStore file(keyFile());
        return AesGcmProtection(obtainMasterKey(m_keyring, file, keyFile() + QStringLiteral("-id"), need));
    }

    LockableKeyring& m_keyring;
    QString m_folder;
};

// The desktop's unlock prompt: open until the test answers it.
class PromptedUnlocker final : public KeyringUnlocker {
public:
    explicit PromptedUnlocker(LockableKeyring& keyring) : m_keyring(keyring) { m_answer.setSingleShot(true); }

    QCoro::Task<bool> present() override { co_return there; }

    QCoro::Task<bool> unlock() override
    {
        ++asked;
        open = true;
        co_await qCoro(&m_answer, &QTimer::timeout);
        open = false;
        if (m_unlocks) m_keyring.locked = false;
        co_return m_unlocks;
    }

    // The user types the password (true) or cancels the prompt (false).
    void answer(bool unlocks)
    {
        m_unlocks = unlocks;
        m_answer.start(0);
    }

    bool there = true;
    bool open = false;
    int asked = 0;

private:
    LockableKeyring& m_keyring;
    QTimer m_answer;
    bool m_unlocks = false;
};

class KeyringGateTest : public GateTest {
protected:
    KeyringGateTest() : protection(keyring, dir.path() + QStringLiteral("/keys")) {}

    // Opens the gate as the app does, on this keyring.
    void openOnKeyring()
    {
        gate = std::make_unique<PhoneAccountApp>(
            [this](AppStore& store, PhoneAuth& session, QWidget* parent) -> QWidget* {
                ++rootsBuilt;
                return new ReadingApp(store, session, parent);
            },
            timers);
        gate->setKeyring(unlocker, protection);
        gate->resize(960, 720);
        gate->show();
        await(gate->start());
        settle();
    }

    // A user signed in earlier; this start finds the keyring locked.
    void signedInThenLocked()
    {
        openOnKeyring();
        signIn(phoneA);
        ASSERT_NE(gate->root(), nullptr);
        gate.reset();
        keyring.locked = true;
        openOnKeyring();
        ASSERT_TRUE(showing("storage-error"));
    }

    QString errorText() const
    {
        auto* label = find<QLabel>("storage-error");
        return label == nullptr ? QStringLiteral("(no storage error)") : label->text();
    }

    // The storage error's buttons as the user sees them: "label:enabled" each.
    QStringList buttons() const
    {
        QStringList seen;
        for (const char* name : {"unlock-keyring", "retry-storage"}) {
            if (auto* button = find<SoftButton>(name)) seen << button->text() + (button->isEnabled() ? ":on" : ":off");
        }
        return seen;
    }

    void answerPrompt(bool unlocks)
    {
        ASSERT_TRUE(unlocker.open);
        unlocker.answer(unlocks);
        waitUntil([&] { return !gate->trying(); });
    }

    LockableKeyring keyring;
    LockableProtection protection;
    PromptedUnlocker unlocker{keyring};
};

const QString lockedText = PhoneAccountApp::storageError + keyringWithoutKeyMessage();

} // namespace

TEST_F(KeyringGateTest, UnlockingTheKeyringFromTheErrorGoesOnIntoTheApp)
{
    signedInThenLocked();
    EXPECT_EQ(errorText(), lockedText);
    EXPECT_EQ(buttons(), QStringList({"解锁密钥环:on", "重试:on"}));
    const QString shots = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!shots.isEmpty()) gate->grab().save(shots + "/keyring-locked.png");

    click("unlock-keyring");
    EXPECT_EQ(unlocker.asked, 1);
    // While the prompt is open nothing answers a second click.
    EXPECT_EQ(buttons(), QStringList({"解锁密钥环:off", "重试:off"}));
    click("unlock-keyring");
    click("retry-storage");
    EXPECT_EQ(unlocker.asked, 1);
    EXPECT_EQ(errorText(), lockedText);

    answerPrompt(true);
    EXPECT_NE(gate->root(), nullptr);
    EXPECT_EQ(rootsBuilt, 2);
    EXPECT_FALSE(showing("storage-error"));
    EXPECT_EQ(gate->session()->phone(), phoneA);
    EXPECT_EQ(keyring.writes, 1);   // the one key, made at the first sign-in
}

TEST_F(KeyringGateTest, ACancelledPromptOrAStillLockedRetryLeavesTheScreenAsItWasAndWritesNothing)
{
    signedInThenLocked();
    const auto before = filesUnder(dir.path());
    const int writes = keyring.writes;

    click("unlock-keyring");
    answerPrompt(false);
    EXPECT_EQ(errorText(), lockedText);
    EXPECT_EQ(buttons(), QStringList({"解锁密钥环:on", "重试:on"}));

    click("retry-storage");
    waitUntil([&] { return !gate->trying(); });
    EXPECT_EQ(errorText(), lockedText);
    EXPECT_EQ(buttons(), QStringList({"解锁密钥环:on", "重试:on"}));

    EXPECT_EQ(unlocker.asked, 1);
    EXPECT_EQ(gate->session(), nullptr);
    EXPECT_EQ(rootsBuilt, 1);
    EXPECT_EQ(filesUnder(dir.path()), before);
    EXPECT_FALSE(QFileInfo::exists(protection.keyFile()));
    EXPECT_EQ(keyring.writes, writes);
}

TEST_F(KeyringGateTest, RetryingOnceTheKeyringWasUnlockedElsewhereGoesOn)
{
    signedInThenLocked();
    keyring.locked = false;
    click("retry-storage");
    waitUntil([&] { return gate->root() != nullptr; });
    EXPECT_EQ(rootsBuilt, 2);
    EXPECT_EQ(unlocker.asked, 0);
    EXPECT_FALSE(showing("storage-error"));
}

TEST_F(KeyringGateTest, UnlockingIsOfferedOnlyWhenAKeyringIsThereAndItsLockIsTheReason)
{
    struct Case {
        const char* what;
        bool keyringThere;
        bool damaged;   // the session file itself is unreadable
        QStringList shown;
    };
    const Case cases[] = {
        {"locked keyring", true, false, {"解锁密钥环:on", "重试:on"}},
        {"no keyring to ask", false, false, {"重试:on"}},
        {"damaged session file", true, true, {"重试:on"}},
    };
    openOnKeyring();
    signIn(phoneA);
    gate.reset();
    const QString file = "Folvane/phone-account/connection.dpapi";
    const QByteArray intact = dir.read(file);
    for (const Case& c : cases) {
        unlocker.there = c.keyringThere;
        if (c.damaged) {
            dir.write(file, QByteArray("KVDP") + QByteArray(60, '\x01'));
        } else {
            keyring.locked = true;
        }
        openOnKeyring();
        EXPECT_EQ(buttons(), c.shown) << c.what;
        gate.reset();
        keyring.locked = false;
        dir.write(file, intact);
    }
}

TEST_F(KeyringGateTest, ALayoutThatFitsTheColumn)
{
    signedInThenLocked();
    auto* text = find<QLabel>("storage-error");
    auto* unlock = find<SoftButton>("unlock-keyring");
    auto* retry = find<SoftButton>("retry-storage");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(unlock, nullptr);
    ASSERT_NE(retry, nullptr);
    for (const int width : {960, 480, 360}) {
        gate->resize(width, 720);
        settle();
        const QRect textBox(text->mapTo(gate.get(), QPoint(0, 0)), text->size());
        const QRect unlockBox(unlock->mapTo(gate.get(), QPoint(0, 0)), unlock->size());
        const QRect retryBox(retry->mapTo(gate.get(), QPoint(0, 0)), retry->size());
        // The text wraps within its width and is shown whole, the buttons sit
        // on one line below it, starting where the text starts.
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << width;
        EXPECT_LE(textBox.right(), width) << width;
        EXPECT_EQ(unlockBox.top(), retryBox.top()) << width;
        EXPECT_EQ(unlockBox.left(), textBox.left()) << width;
        EXPECT_GT(unlockBox.top(), textBox.bottom()) << width;
        EXPECT_LT(unlockBox.right(), retryBox.left()) << width;
        EXPECT_LE(retryBox.right(), textBox.right()) << width;
        EXPECT_EQ(unlock->size(), unlock->sizeHint()) << width;
        EXPECT_EQ(retry->size(), retry->sizeHint()) << width;
    }
}
