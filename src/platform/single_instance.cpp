#include "platform/single_instance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvora {

bool usablePrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    ::mkdir(name.constData(), 0700);
    // Opened without following a link, then checked on what was opened: a
    // folder someone else made, a link or a folder others may enter is
    // never used for our lock.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) == 0700;
    ::close(fd);
    return ours;
}

QString userRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
    const QString shared = QDir::tempPath() + QStringLiteral("/kelvora-%1").arg(::geteuid());
    if (usablePrivateFolder(shared)) return shared;
    // The shared temporary folder's name is taken by someone else: the
    // user's own cache folder serves instead.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
    QDir().mkpath(cache);
    const QString own = cache + QStringLiteral("/kelvora-instance");
    return usablePrivateFolder(own) ? own : QString();
}

SingleInstance::SingleInstance(const QString& name)
{
    const QString folder = userRuntimeFolder();
    if (!folder.isEmpty()) m_path = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0) ::close(m_fd);
}

SingleInstance::State SingleInstance::acquire()
{
    if (m_fd >= 0) return State::Acquired;
    if (m_path.isEmpty()) return State::Failed;   // no private folder to hold the lock
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return State::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? State::AlreadyRunning : State::Failed;
    }
    m_fd = fd;
    return State::Acquired;
}

} // namespace kelvora
