#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kelvora {

// Asks the desktop's keyring to unlock the collection that holds the data
// protection key. The desktop shows its own password prompt; the app never
// sees the password.
class KeyringUnlocker {
public:
    virtual ~KeyringUnlocker() = default;

    // Whether a keyring answers on this desktop, so that asking it to unlock
    // can help at all.
    virtual QCoro::Task<bool> present() = 0;

    // True when the collection is unlocked now (also when it already was);
    // false when the prompt was cancelled or dismissed, nobody answered it in
    // time, or no keyring answers. Never throws for any of these.
    virtual QCoro::Task<bool> unlock() = 0;

    // The desktop's Secret Service.
    static KeyringUnlocker& system();
};

// The blocking calls behind SecretServiceUnlocker, for a thread that may wait.
bool secretServicePresent(std::chrono::milliseconds limit);
// Unlocks the locked collections that hold the key, or the default
// collection (where a new key is stored) when none holds it.
bool unlockMasterKeyCollection(std::chrono::milliseconds limit);

// The Secret Service over D-Bus (libsecret), asked on threads of its own. The
// deadline bounds the whole request, the time the user takes to type the
// password included: an unanswered prompt is dismissed, and unlock() answers
// false by the deadline plus a short grace whatever the service does.
class SecretServiceUnlocker final : public KeyringUnlocker {
public:
    static constexpr std::chrono::seconds presenceLimit{10};
    static constexpr std::chrono::seconds promptLimit{180};
    // How long after the deadline the service may take to close its prompt.
    static constexpr std::chrono::seconds dismissalGrace{5};

    // The blocking request, run on a thread of its own.
    using UnlockCall = bool (*)(std::chrono::milliseconds limit);

    explicit SecretServiceUnlocker(std::chrono::milliseconds limit = promptLimit,
                                   std::chrono::milliseconds grace = dismissalGrace,
                                   UnlockCall call = &unlockMasterKeyCollection)
        : m_limit(limit), m_grace(grace), m_call(call)
    {
    }

    QCoro::Task<bool> present() override;
    QCoro::Task<bool> unlock() override;

private:
    std::chrono::milliseconds m_limit;
    std::chrono::milliseconds m_grace;
    UnlockCall m_call;
};

} // namespace kelvora
