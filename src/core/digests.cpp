/*
 * Computes SHA-256 and MD5 digests with OpenSSL's EVP interface, of bytes in memory or of a file
 * read in 1 MiB chunks through POSIX read. Failures raise KelvoraError, or FileSystemError for
 * opening and reading. The async variants run the blocking file functions through onWorker and
 * return their text to the awaiting coroutine.
 */
#include "core/digests.h"

#include "core/errors.h"
#include "core/worker.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kelvora {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext startDigest(const EVP_MD* algorithm)
{
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A null context or a failed init both throw; the unique_ptr frees the context either way.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), algorithm, nullptr) != 1) {
        throw KelvoraError(QStringLiteral("无法初始化摘要计算。"));
    }
    return ctx;
}

QByteArray finishDigest(EVP_MD_CTX* ctx)
{
    // EVP_MAX_MD_SIZE holds any digest; `length` receives the real size: 32 bytes for SHA-256, 16
    // for MD5.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, out, &length) != 1) throw KelvoraError(QStringLiteral("摘要计算失败。"));
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

QByteArray digestOfFile(const QString& path, const EVP_MD* algorithm)
{
    // O_CLOEXEC keeps the descriptor out of child processes started later.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw FileSystemError(QStringLiteral("读取 %1 失败：%2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Closes the descriptor on every exit, including the throws below.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) { ::close(*p); delete p; });
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    DigestContext ctx = startDigest(algorithm);
    constexpr size_t chunk = 1 << 20;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), chunk);
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            throw FileSystemError(
                QStringLiteral("读取 %1 失败：%2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n));
    }
    return finishDigest(ctx.get());
}

} // namespace

QString sha256Hex(const QByteArray& bytes)
{
    DigestContext ctx = startDigest(EVP_sha256());
    EVP_DigestUpdate(ctx.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    // toHex gives lower-case hex, 64 characters for SHA-256.
    return QString::fromLatin1(finishDigest(ctx.get()).toHex());
}

QString sha256HexOfFile(const QString& path) { return QString::fromLatin1(digestOfFile(path, EVP_sha256()).toHex()); }

// A 16-byte MD5 digest gives 24 Base64 characters.
QString md5Base64OfFile(const QString& path) { return QString::fromLatin1(digestOfFile(path, EVP_md5()).toBase64()); }

QCoro::Task<QString> sha256HexOfFileAsync(QString path)
{
    // `path` is taken by value, so the coroutine frame owns a copy across the suspension.
    co_return co_await onWorker(nullptr, &sha256HexOfFile, path);
}

QCoro::Task<QString> md5Base64OfFileAsync(QString path)
{
    co_return co_await onWorker(nullptr, &md5Base64OfFile, path);
}

} // namespace kelvora
