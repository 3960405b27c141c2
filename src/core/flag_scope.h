#pragma once

#include <QObject>
#include <QPointer>

namespace kelvora {

// Raises a busy flag of an object for one coroutine and lowers it on every
// way out, unless the object is gone by then (a screen dropped mid-call).
class FlagScope {
public:
    FlagScope(QObject* owner, bool& flag) : m_owner(owner), m_flag(&flag) { flag = true; }
    ~FlagScope()
    {
        if (m_owner) *m_flag = false;
    }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    QPointer<QObject> m_owner;
    bool* m_flag;
};

} // namespace kelvora
