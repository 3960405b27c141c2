/*
 * Saves a file by writing a hidden temporary in the target's folder, then renaming it over the
 * target, so the target holds either its old content or all of the new. Temporaries are named by a
 * fixed prefix, 16 hex digits from the system random generator and a ".part" suffix.
 * isTemporaryName accepts exactly that shape, and removeStaleTemporaries deletes such files of the
 * current user older than an hour. Each failure throws FileSystemError naming the action, the path
 * and the system's error text.
 */
#include "export/saved_document.h"

#include "core/errors.h"
#include "core/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvora::saved_document {
namespace {

const QString temporaryPrefix = QStringLiteral(".kelvora-export-");
const QString temporarySuffix = QStringLiteral(".part");
// A 64-bit number takes at most 16 hex digits, so every name has the same length.
constexpr qsizetype temporaryRandomDigits = 16;
constexpr qint64 staleAfterSeconds = 60 * 60;

[[noreturn]] void failSaving(const char* action, const QString& path, int error)
{
    throw FileSystemError(QStringLiteral("%1 %2 失败：%3")
                              .arg(QString::fromUtf8(action), path, QString::fromLocal8Bit(std::strerror(error))));
}

QByteArray nativeName(const QString& path) { return QFile::encodeName(path); }

QString freshTemporaryName()
{
    const quint64 random = QRandomGenerator::system()->generate64();
    // QString::number writes lowercase hex, padded with zeros: 0x2a gives
    // ".kelvora-export-000000000000002a.part".
    return temporaryPrefix + QString::number(random, 16).rightJustified(temporaryRandomDigits, u'0') + temporarySuffix;
}


// The temporary's descriptor, closed when the scope ends unless closed (and
// checked) before.
class OpenTemporary {
public:
    explicit OpenTemporary(int fd) : m_fd(fd) {}
    // The failure path: the descriptor is closed and its error ignored, since an exception is
    // already on its way.
    ~OpenTemporary() { if (m_fd >= 0) ::close(m_fd); }
    OpenTemporary(const OpenTemporary&) = delete;
    OpenTemporary& operator=(const OpenTemporary&) = delete;
    int get() const { return m_fd; }
    void close(const QString& name)
    {
        const int fd = m_fd;
        // Cleared before closing, so the destructor never closes the same number twice, even when
        // failSaving throws.
        m_fd = -1;
        if (::close(fd) != 0) failSaving("关闭", name, errno);
    }

private:
    int m_fd;
};

} // namespace

bool isTemporaryName(const QString& fileName)
{
    // The length is checked first, so the index loop stays inside the name.
    if (fileName.size() != temporaryPrefix.size() + temporaryRandomDigits + temporarySuffix.size()) return false;
    if (!fileName.startsWith(temporaryPrefix) || !fileName.endsWith(temporarySuffix)) return false;
    for (qsizetype i = temporaryPrefix.size(); i < temporaryPrefix.size() + temporaryRandomDigits; ++i) {
        const QChar c = fileName[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

void write(const QString& target, const QByteArray& content, const ContentWriter& writeContent)
{
    const QString folder = QFileInfo(target).absolutePath();
    // A plain file already there keeps its mode; anything else is replaced by
    // a new file, whose mode the umask decides (0666 asked, as for any document).
    struct stat existing {};
    // lstat does not follow links: a link at the target is replaced by a new file rather than
    // written through, and its mode is not copied.
    const bool replacing = ::lstat(nativeName(target).constData(), &existing) == 0 && S_ISREG(existing.st_mode);

    QString temporary;
    int fd = -1;
    // O_EXCL with O_NOFOLLOW never opens an existing file or a link. A name that is taken (EEXIST)
    // is retried with a new one, up to 8 times; any other error stops the loop.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = folder + u'/' + freshTemporaryName();
        fd = ::open(nativeName(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) failSaving("写入", temporary, errno);
    OpenTemporary file(fd);
    bool renamed = false;
    try {
        // Only the permission bits go over; set-id and sticky bits are dropped.
        if (replacing && ::fchmod(file.get(), existing.st_mode & 0777) != 0) failSaving("设置权限", temporary, errno);
        if (writeContent) {
            writeContent(file.get(), content, temporary);
        } else {
            files::writeFully(file.get(), content, temporary);
        }
        // The data reaches the disk before the rename makes it the target.
        if (::fsync(file.get()) != 0) failSaving("同步", temporary, errno);
        file.close(temporary);
        if (::rename(nativeName(temporary).constData(), nativeName(target).constData()) != 0) {
            failSaving("重命名", temporary, errno);
        }
        renamed = true;
        // Makes the rename itself durable. If this throws, the temporary is not unlinked, since
        // its name is now the target's.
        files::syncDirectoryOf(target);
    } catch (...) {
        // Only our own temporary, and only while it still has its name.
        if (!renamed) ::unlink(nativeName(temporary).constData());
        throw;
    }
}

int removeStaleTemporaries(const QString& folder, const QDateTime& now)
{
    int removed = 0;
    // Hidden is needed because every temporary's name starts with a dot.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const qint64 staleBefore = now.toSecsSinceEpoch() - staleAfterSeconds;
    for (const QString& name : names) {
        if (!isTemporaryName(name)) continue;
        const QByteArray path = nativeName(folder + u'/' + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // A save still writing has a recent mtime and is skipped; only files older than an hour
        // go.
        if (st.st_mtim.tv_sec >= staleBefore) continue;
        if (::unlink(path.constData()) == 0) ++removed;
    }
    return removed;
}

} // namespace kelvora::saved_document
