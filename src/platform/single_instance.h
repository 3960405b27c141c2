#pragma once

#include <QString>

namespace kelvora {

// One running copy per user session: an exclusive lock on a file in the
// user's runtime folder. The system drops the lock when the process ends,
// however it ends, so a crashed copy never blocks the next start.
class SingleInstance {
public:
    enum class State { Acquired, AlreadyRunning, Failed };

    explicit SingleInstance(const QString& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    State acquire();
    const QString& lockPath() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

// $XDG_RUNTIME_DIR, else a private folder of this user under the temporary
// folder, else (when that name is taken by a link, another user's folder or
// a folder others may enter) one in the user's cache folder; empty when none
// can be had.
QString userRuntimeFolder();

// Creates `path` with mode 0700 when missing; true when it is a folder (not a
// link) that belongs to this user and only this user may enter.
bool usablePrivateFolder(const QString& path);

} // namespace kelvora
