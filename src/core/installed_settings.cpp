/*
 * Reads the administrator's key=value settings file and applies it over the build's endpoints,
 * refusing the whole file on any broken rule. readInstalledSettings opens the file through
 * openKept, which checks the opened descriptor and its folder for owner and write bits.
 * readDescriptor then loads at most 64 KiB, and each line that is not blank or a comment must be a
 * known key with a well-formed value. Every refusal goes through refuse, which throws
 * InstalledSettingsRefused carrying English text for standard error and Chinese text for the user;
 * withInstalledSettings catches it, so a refused file changes no address and only records a
 * notice.
 */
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

// Cap on the bytes read, checked after each read: a file of exactly 65536 bytes passes, one of
// 65537 is refused.
constexpr qint64 sizeLimit = 64 * 1024;

// Every refusal ends here: path and why become the exception's text as "path: why", and forUser is
// kept as the reason shown on screen.
[[noreturn]] void refuse(const QString& path, const QString& why, const QString& forUser)
{
    throw InstalledSettingsRefused(path + QStringLiteral(": ") + why, forUser);
}

// Owned by the trusted owner and writable by no one else.
void checkKept(const QString& path, const struct stat& info, uid_t trustedOwner)
{
    // Both tests use the stat of the object itself. A file owned by the given owner but with the
    // group or other write bit set is still refused, while the owner's own write bit is allowed.
    if (info.st_uid != trustedOwner) refuse(path, QStringLiteral("not owned by root"), path + QStringLiteral(" 不属于 root"));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refuse(path, QStringLiteral("writable by other users"), path + QStringLiteral(" 可被其他用户改写"));
}

// Applies the same owner and write-bit rule to the containing folder, since anyone able to write
// the folder could replace the file under its name. stat follows a link standing in the folder's
// place.
void checkFolder(const QString& file, uid_t trustedOwner)
{
    const QString folder = QFileInfo(file).absolutePath();
    struct stat info{};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) refuse(folder, QStringLiteral("cannot be examined"), QStringLiteral("无法查看文件夹 ") + folder);
    checkKept(folder, info, trustedOwner);
}

// Opens a file that is kept safe; -1 with errno ENOENT when it is missing.
int openKept(const QString& path, uid_t trustedOwner)
{
    // O_NOFOLLOW makes a symbolic link at the last path component fail with ELOOP instead of being
    // followed; O_CLOEXEC keeps the descriptor out of started programs.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A missing file is not an error: callers read -1 as "no settings".
        if (errno == ENOENT) return -1;
        // errno is copied before strerror and the QString calls can change it.
        const int why = errno;
        if (why == ELOOP) refuse(path, QStringLiteral("a symbolic link"), path + QStringLiteral(" 是符号链接"));
        refuse(path, QStringLiteral("cannot be read: ") + QString::fromLocal8Bit(std::strerror(why)),
               why == EACCES ? QStringLiteral("当前用户无权读取 ") + path : QStringLiteral("无法读取 ") + path);
    }
    struct stat info{};
    // The checks look at the file that was opened, not at a name that could
    // be swapped in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // A directory, device or pipe opened under the name is refused here; the descriptor is
        // closed first because refuse never returns.
        refuse(path, QStringLiteral("not a regular file"), path + QStringLiteral(" 不是普通文件"));
    }
    // The owner checks throw, so the descriptor is closed on that path and the exception rethrown
    // unchanged; on success the caller owns fd and must close it.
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
        // A read interrupted by a signal is retried rather than refused.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(path, QStringLiteral("cannot be read"), QStringLiteral("无法读取 ") + path);
        if (n == 0) break;
        content.append(buffer, n);
        // Checked after appending, so at most one 4096-byte buffer beyond the limit is held before
        // the refusal.
        if (content.size() > sizeLimit) refuse(path, QStringLiteral("larger than 64 KB"), path + QStringLiteral(" 超过 64 KB"));
    }
    return content;
}

} // namespace

std::optional<InstalledSettings> readInstalledSettings(const QString& path, uid_t trustedOwner)
{
    // The descriptor is closed on both the success and the exception path, and parsing starts only
    // once the whole file is in memory.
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
        const QString lineName = QStringLiteral("第 %1 行").arg(i + 1);
        // No '=' at all or an empty key refuses the whole file: "foo" gives -1 and "=x" gives 0.
        if (equals <= 0) refuse(path, where + QStringLiteral("not key=value"), lineName + QStringLiteral("不是“名称=值”"));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("managedServiceUrl")) {
            // The same form the build accepts: HTTPS, the fixed path, no user, query or fragment.
            static const QRegularExpression form(QStringLiteral("^https://[^/?#@\\s]+/kelvora-auth$"));
            if (!form.match(value).hasMatch()) refuse(path, where + QStringLiteral("managedServiceUrl must be https://<host>/kelvora-auth"),
                       lineName + QStringLiteral("的 managedServiceUrl 须为 https://<主机>/kelvora-auth"));
            // A repeated key is accepted, and the last value wins.
            settings.managedServiceUrl = value;
        } else if (key == QLatin1String("extraCaFile")) {
            if (!value.startsWith(QLatin1Char('/'))) refuse(path, where + QStringLiteral("extraCaFile must be an absolute path"),
                                                                lineName + QStringLiteral("的 extraCaFile 须为绝对路径"));
            // The CA file must pass the same ownership and link checks as the settings file; it is
            // opened only to check it and closed again, and its contents are not read here.
            const int ca = openKept(value, trustedOwner);
            if (ca < 0) refuse(path, where + QStringLiteral("extraCaFile does not exist"),
                             lineName + QStringLiteral("的 extraCaFile 不存在：") + value);
            ::close(ca);
            settings.extraCaFile = value;
        } else {
            // Any unknown key refuses the whole file rather than being skipped.
            refuse(path, where + QStringLiteral("unknown setting ") + key, lineName + QStringLiteral("的设置 %1 无法识别").arg(key));
        }
    }
    return settings;
}

namespace {

// Replaces "path " and " path" with 它: "/etc/x.conf 不是普通文件" becomes "它不是普通文件", while "无法读取
// /etc/x.conf" becomes "无法读取它".
QString installedSettingsNotice(const QString& path, QString reason)
{
    // The file is named once: where the reason is about the file itself, it
    // says "it".
    reason.replace(path + QLatin1Char(' '), QStringLiteral("它")).replace(QLatin1Char(' ') + path, QStringLiteral("它"));
    return QStringLiteral("本机的 Kelvora 设置文件 %1 无法使用（%2），登录暂时连接程序内置的服务地址。请管理员改正这个文件后重新打开 Kelvora。")
        .arg(path, reason);
}

} // namespace

QString chosenInstalledSettingsFile()
{
    // Copies set up before the file had a folder of its own kept it beside
    // the service's configuration; that file still counts where it can be
    // seen at all (the service's folder is usually closed to users).
    struct stat info{};
    // Falls back only when the new path is absent (ENOENT) and lstat finds anything at the former
    // one. lstat does not follow links, so a link there is still chosen and later refused by
    // openKept.
    if (::lstat(QFile::encodeName(installedSettingsFile).constData(), &info) != 0 && errno == ENOENT
        && ::lstat(QFile::encodeName(formerInstalledSettingsFile).constData(), &info) == 0)
        return formerInstalledSettingsFile;
    return installedSettingsFile;
}

Endpoints withInstalledSettings(Endpoints endpoints, const QString& path)
{
    try {
        // Uses the default owner id 0. A key absent from the file leaves its field empty, which
        // keeps the build's value.
        if (const std::optional<InstalledSettings> installed = readInstalledSettings(path)) {
            if (!installed->managedServiceUrl.isEmpty()) endpoints.managedServiceUrl = installed->managedServiceUrl;
            if (!installed->extraCaFile.isEmpty()) endpoints.extraCaFile = installed->extraCaFile;
        }
    } catch (const InstalledSettingsRefused& e) {
        // Only the refusal type is caught here; any other exception passes to the caller.
        std::fprintf(stderr, "kelvora: ignoring %s\n", e.text().toLocal8Bit().constData());
        endpoints.settingsProblem = installedSettingsNotice(path, e.forUser());
    }
    return endpoints;
}

} // namespace kelvora
