#include "core/installed_settings.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvora {

namespace {

constexpr qint64 sizeLimit = 64 * 1024;

[[noreturn]] void refuse(const QString& path, const QString& why)
{
    throw FormatError(path + QStringLiteral(": ") + why);
}

// Owned by the trusted owner and writable by no one else.
void checkKept(const QString& path, const struct stat& info, uid_t trustedOwner)
{
    if (info.st_uid != trustedOwner) refuse(path, QStringLiteral("not owned by root"));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) refuse(path, QStringLiteral("writable by other users"));
}

void checkFolder(const QString& file, uid_t trustedOwner)
{
    const QString folder = QFileInfo(file).absolutePath();
    struct stat info{};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) refuse(folder, QStringLiteral("cannot be examined"));
    checkKept(folder, info, trustedOwner);
}

// Opens a file that is kept safe; -1 with errno ENOENT when it is missing.
int openKept(const QString& path, uid_t trustedOwner)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        if (errno == ELOOP) refuse(path, QStringLiteral("a symbolic link"));
        refuse(path, QStringLiteral("cannot be read: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info{};
    // The checks look at the file that was opened, not at a name that could
    // be swapped in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(path, QStringLiteral("not a regular file"));
    }
    try {
        checkKept(path, info, trustedOwner);
        checkFolder(path, trustedOwner);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

QByteArray readDescriptor(int fd, const QString& path)
{
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(path, QStringLiteral("cannot be read"));
        if (n == 0) break;
        content.append(buffer, n);
        if (content.size() > sizeLimit) refuse(path, QStringLiteral("larger than 64 KB"));
    }
    return content;
}

} // namespace

std::optional<InstalledSettings> readInstalledSettings(const QString& path, uid_t trustedOwner)
{
    const int fd = openKept(path, trustedOwner);
    if (fd < 0) return std::nullopt;
    QByteArray content;
    try {
        content = readDescriptor(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);

    InstalledSettings settings;
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        if (equals <= 0) refuse(path, where + QStringLiteral("not key=value"));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("managedServiceUrl")) {
            // The same form the build accepts: HTTPS, the fixed path, no user, query or fragment.
            static const QRegularExpression form(QStringLiteral("^https://[^/?#@\\s]+/kelvora-auth$"));
            if (!form.match(value).hasMatch()) refuse(path, where + QStringLiteral("managedServiceUrl must be https://<host>/kelvora-auth"));
            settings.managedServiceUrl = value;
        } else if (key == QLatin1String("extraCaFile")) {
            if (!value.startsWith(QLatin1Char('/'))) refuse(path, where + QStringLiteral("extraCaFile must be an absolute path"));
            const int ca = openKept(value, trustedOwner);
            if (ca < 0) refuse(path, where + QStringLiteral("extraCaFile does not exist"));
            ::close(ca);
            settings.extraCaFile = value;
        } else {
            refuse(path, where + QStringLiteral("unknown setting ") + key);
        }
    }
    return settings;
}

Endpoints withInstalledSettings(Endpoints endpoints, const QString& path)
{
    try {
        if (const std::optional<InstalledSettings> installed = readInstalledSettings(path)) {
            if (!installed->managedServiceUrl.isEmpty()) endpoints.managedServiceUrl = installed->managedServiceUrl;
            if (!installed->extraCaFile.isEmpty()) endpoints.extraCaFile = installed->extraCaFile;
        }
    } catch (const FormatError& e) {
        std::fprintf(stderr, "kelvora: ignoring %s\n", e.text().toLocal8Bit().constData());
    }
    return endpoints;
}

} // namespace kelvora
