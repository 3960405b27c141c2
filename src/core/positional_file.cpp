#include "core/positional_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kelvora::files {
namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

PositionalFile::PositionalFile(int descriptor, quint64 size, QString path)
    : m_descriptor(descriptor), m_size(size), m_path(std::move(path))
{
}

PositionalFile::~PositionalFile()
{
    if (m_descriptor >= 0) ::close(m_descriptor);
}

std::unique_ptr<PositionalFile> PositionalFile::open(const QString& path)
{
    // Non-blocking, so that a pipe put where the file should be is refused
    // below instead of waiting for a writer; reads of a plain file never block
    // on that flag.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return nullptr;
        if (error == ELOOP) throw NotAPlainFile(QStringLiteral("%1 is a link, not a file").arg(path));
        throw FileSystemError(QStringLiteral("cannot open %1: %2").arg(path, systemReason(error)));
    }
    // The descriptor is owned from here on, whatever the checks below throw.
    std::unique_ptr<PositionalFile> file;
    try {
        file.reset(new PositionalFile(descriptor, 0, path));
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        throw FileSystemError(QStringLiteral("cannot examine %1: %2").arg(path, systemReason(errno)));
    }
    if (!S_ISREG(info.st_mode)) throw NotAPlainFile(QStringLiteral("%1 is not a plain file").arg(path));
    file->m_size = quint64(info.st_size);
    return file;
}

QByteArray PositionalFile::readAt(quint64 offset, quint64 length) const
{
    // Nothing is asked of the system beyond the length the file had when
    // opened, so a length or offset read from a damaged file never becomes a
    // huge buffer or a negative position.
    if (offset >= m_size) return {};
    length = std::min(length, m_size - offset);
    if (length > quint64(std::numeric_limits<qsizetype>::max())) {
        throw FileSystemError(QStringLiteral("cannot read %1: the range is too large").arg(m_path));
    }
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    quint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_descriptor, out.data() + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileSystemError(QStringLiteral("cannot read %1: %2").arg(m_path, systemReason(errno)));
        if (n == 0) break;
        done += quint64(n);
    }
    out.truncate(qsizetype(done));
    return out;
}

} // namespace kelvora::files
