/*
 * Wraps POSIX file calls and turns every failure into a FileSystemError built from errno by
 * fail(). Descriptors live in Fd, so they close on every way out, while closeChecked reports close
 * errors on the success path. Each new file (writeAtomically, writeNewFile and both copies) is
 * opened with O_CREAT, O_EXCL and O_NOFOLLOW at mode 0600, then written, fsynced and closed before
 * it is named or kept. writeAtomically then renames over the target and fsyncs the folder, and it
 * can keep the replaced inode open through ReplacedFile. Copies go through copyContent, and
 * copyIntoNew unlinks a partial copy when anything fails.
 */
#include "core/files.h"

#include "core/errors.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <climits>
#include <vector>
#include <unistd.h>

namespace kelvora::files {
namespace {

// The message joins the action word, the path and strerror's text in the local encoding. Being
// noreturn, it can end any branch.
[[noreturn]] void fail(const char* action, const QString& path, int error)
{
    throw FileSystemError(QStringLiteral("%1 %2 失败：%3")
                              .arg(QString::fromUtf8(action), path, QString::fromLocal8Bit(std::strerror(error))));
}

// Converts to the local 8-bit file-name encoding that the system calls expect.
QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Closes the descriptor when the scope ends, whatever happens.
class Fd {
public:
    // Takes ownership of fd; a negative value means nothing is held.
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { if (m_fd >= 0) ::close(m_fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor out without closing it, and leaves -1 so the destructor skips it.
    int release() { const int fd = m_fd; m_fd = -1; return fd; }

private:
    int m_fd;
};


// Empty pieces are left out. With only zero-length entries remaining, writev would return 0 and
// `next` would never advance.
void writePieces(int fd, const QList<QByteArray>& pieces, const QString& path)
{
    std::vector<iovec> vectors;
    vectors.reserve(static_cast<size_t>(pieces.size()));
    for (const QByteArray& piece : pieces) {
        if (!piece.isEmpty()) vectors.push_back(iovec{const_cast<char*>(piece.constData()), static_cast<size_t>(piece.size())});
    }
    size_t next = 0;
    while (next < vectors.size()) {
        // writev takes at most IOV_MAX entries per call, so a long list goes out in batches. With
        // 2500 pieces and an IOV_MAX of 1024, the first call gets 1024.
        const int count = static_cast<int>(std::min<size_t>(vectors.size() - next, IOV_MAX));
        ssize_t n = ::writev(fd, vectors.data() + next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("写入", path, errno);
        }
        // Step over what went out; a piece written in part is resumed.
        while (n > 0 && next < vectors.size()) {
            iovec& v = vectors[next];
            if (static_cast<size_t>(n) >= v.iov_len) {
                n -= static_cast<ssize_t>(v.iov_len);
                ++next;
            } else {
                // A 100-byte piece with 40 bytes written moves its base by 40 and leaves 60 for
                // the next writev.
                v.iov_base = static_cast<char*>(v.iov_base) + n;
                v.iov_len -= static_cast<size_t>(n);
                n = 0;
            }
        }
    }
}

void closeChecked(Fd& fd, const QString& path)
{
    // Releasing first means the destructor never closes the descriptor a second time, even when
    // close fails and fail throws.
    if (::close(fd.release()) != 0) fail("关闭", path, errno);
}

void copyContent(int in, int out, const QString& to)
{
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool kernelCopy = true;
    for (;;) {
        // copy_file_range keeps the bytes in the kernel; sendfile serves
        // where it is not supported.
        const ssize_t n = kernelCopy ? ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0)
                                     : ::sendfile(out, in, nullptr, 1 << 30);
        // A positive count only loops for the rest, so the file length is never needed up front.
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        // Only these errno values switch to sendfile, and only once; any other error, or any error
        // from sendfile, throws.
        if (kernelCopy && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            kernelCopy = false;
            continue;
        }
        fail("复制", to, errno);
    }
}

} // namespace

QString absolute(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

bool exists(const QString& path)
{
    struct stat st {};
    // stat follows links, so a link to nothing counts as missing.
    return ::stat(native(path).constData(), &st) == 0;
}

// Recurses up to the first ancestor that exists, then creates each missing level on the way back,
// at mode 0700. Something at any level that is not a folder fails with ENOTDIR.
void ensureDirectory(const QString& path)
{
    const QString abs = absolute(path);
    struct stat st {};
    if (::stat(native(abs).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        fail("创建文件夹", abs, ENOTDIR);
    }
    const QString parent = QFileInfo(abs).absolutePath();
    // The root's parent is the root itself, which ends the recursion.
    if (parent != abs) ensureDirectory(parent);
    // EEXIST is accepted because the folder may appear between the stat and the mkdir.
    if (::mkdir(native(abs).constData(), 0700) != 0 && errno != EEXIST) fail("创建文件夹", abs, errno);
}

QByteArray readAll(const QString& path)
{
    Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("读取", path, errno);
    QByteArray out;
    // Reads in 64 KiB blocks until read returns 0, retrying after EINTR, so no size is needed
    // beforehand.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("读取", path, errno);
        }
        if (n == 0) break;
        out.append(buffer, n);
    }
    return out;
}

void writeFully(int fd, const QByteArray& content, const QString& path)
{
    const char* data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        // write may take fewer bytes than asked; the pointer and the count move on by what went
        // out, and the loop resumes from there.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("写入", path, errno);
        }
        data += n;
        left -= n;
    }
}

void removeIfExists(const QString& path)
{
    // A file that is already missing counts as removed; every other unlink error throws.
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT) fail("删除", path, errno);
}

void syncDirectoryOf(const QString& path)
{
    const QString dir = QFileInfo(absolute(path)).absolutePath();
    Fd fd(::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail("打开文件夹", dir, errno);
    // Syncing the folder is what makes a rename or create inside it persist. EINVAL, returned for
    // descriptors that cannot be synced, is let through.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) fail("同步文件夹", dir, errno);
}

void rename(const QString& from, const QString& to)
{
    // The error message names only the source path.
    if (::rename(native(from).constData(), native(to).constData()) != 0) fail("重命名", from, errno);
}

void renameDurably(const QString& from, const QString& to)
{
    rename(from, to);
    syncDirectoryOf(to);
}

void writeAtomically(const QString& target, const QString& temporary, const QByteArray& content)
{
    writeAtomically(target, temporary, QList<QByteArray>{content});
}

void writeAtomically(const QString& target, const QString& temporary, const QList<QByteArray>& pieces)
{
    writeAtomically(target, temporary, pieces, nullptr);
}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept
{
    if (this != &other) {
        // Closes any reference this object holds before taking over the other's; self-assignment
        // changes nothing.
        release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void ReplacedFile::release()
{
    // A second call finds -1 and does nothing.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// Steps run in this order: write, fsync, close, optionally pin the old target, rename, fsync the
// folder. Flushing before the rename keeps the name from ever pointing at content that is not yet
// on disk.
void writeAtomically(const QString& target, const QString& temporary, const QList<QByteArray>& pieces,
                     ReplacedFile* replaced)
{
    // Whatever sits at the temporary name (a file left by a crash, or a link
    // planted there) is removed, and the file is created afresh without
    // following links: the write can only ever land in our own new file.
    const QByteArray temporaryName = native(temporary);
    if (::unlink(temporaryName.constData()) != 0 && errno != ENOENT) fail("写入", temporary, errno);
    // O_EXCL makes a file that appears between the unlink and this open an EEXIST error, never a
    // file that gets reused.
    Fd fd(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail("写入", temporary, errno);
    bool renamed = false;
    try {
        writePieces(fd.get(), pieces, temporary);
        if (::fsync(fd.get()) != 0) fail("同步", temporary, errno);
        closeChecked(fd, temporary);
        const QByteArray targetName = native(target);
        if (replaced != nullptr) {
            // A path reference (no I/O, no link followed, nothing opened that
            // could block) is enough to keep the old inode alive.
            replaced->release();
            // When the target does not exist, open fails and m_fd stays -1, so held() is false;
            // that case is not an error.
            replaced->m_fd = ::open(targetName.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        if (::rename(temporaryName.constData(), targetName.constData()) != 0) fail("重命名", temporary, errno);
        // After the rename, the temporary name no longer refers to this call's file. A failing
        // folder sync therefore unlinks nothing.
        renamed = true;
        syncDirectoryOf(target);
    } catch (...) {
        // Only the file this call created, and only while it is still ours.
        if (!renamed) ::unlink(temporaryName.constData());
        throw;
    }
}

void writeNewFile(const QString& path, const QByteArray& content)
{
    // Exclusive creation makes an existing file or link at `path` an error instead of something
    // overwritten.
    Fd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail("写入", path, errno);
    writeFully(fd.get(), content, path);
    if (::fsync(fd.get()) != 0) fail("同步", path, errno);
    closeChecked(fd, path);
}

namespace {

// Copies the open file `in` into the open new file `out` (named `to`) and
// flushes it; removes `to` when anything fails.
void copyIntoNew(int in, Fd& out, const QString& to)
{
    try {
        copyContent(in, out.get(), to);
        if (::fsync(out.get()) != 0) fail("同步", to, errno);
        closeChecked(out, to);
    } catch (...) {
        ::unlink(native(to).constData());
        throw;
    }
}

} // namespace

void copyToNewFile(const QString& from, const QString& to)
{
    // The source is opened first, so a missing source fails before anything is created at `to`.
    Fd in(::open(native(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail("读取", from, errno);
    Fd out(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) fail("写入", to, errno);
    copyIntoNew(in.get(), out, to);
}

QString copyToFreshFile(const QString& from, const std::function<QString(qint64)>& candidate)
{
    Fd in(::open(native(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail("读取", from, errno);
    // A name another writer holds is skipped, never taken over: only a file
    // this call created exclusively is written to, and only that one is
    // removed on failure.
    for (qint64 attempt = 0;; ++attempt) {
        // `candidate` is called with 0, 1, 2 and so on; each EEXIST moves on to the next name.
        const QString to = candidate(attempt);
        Fd out(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            // At most 10001 names are tried: at attempt 10000 a collision throws too, as does any
            // error other than EEXIST.
            if (errno == EEXIST && attempt < 10000) continue;
            fail("写入", to, errno);
        }
        copyIntoNew(in.get(), out, to);
        return to;
    }
}

bool isPlainFile(const QString& path)
{
    struct stat st {};
    // lstat looks at the path itself, so a link to a regular file is neither a plain file nor a
    // folder here; only isLink reports it.
    return ::lstat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isPlainFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLink(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace kelvora::files
