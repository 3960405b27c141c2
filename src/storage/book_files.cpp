#include "storage/book_files.h"

#include "core/clock.h"
#include "core/digests.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"

namespace kelvora {
namespace {

QString pickedFileName(const QString& path)
{
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return slashed.split(QLatin1Char('/')).last();
}

// A link planted where a copy or its folder belongs would make the shelf
// point outside the book directory: it is refused, never followed.
void refuseLink(const QString& path)
{
    if (files::isLink(path)) {
        throw UserError(QStringLiteral("书库中的书籍位置是一个指向别处的链接，已拒绝使用，请检查书库文件夹。"));
    }
}

QString retainNow(QString directory, QString path, QString expected)
{
    const QString digest = sha256HexOfFile(path);
    if (!expected.isEmpty() && expected != digest) {
        throw UserError(QStringLiteral("原书内容已改变，请重新选择文件。"));
    }

    const QString folder = files::absolute(directory + QLatin1Char('/') + digest);
    const QString target = folder + QLatin1Char('/') + pickedFileName(path);
    refuseLink(folder);
    files::ensureDirectory(folder);
    refuseLink(folder);
    refuseLink(target);

    if (files::exists(target)) {
        if (sha256HexOfFile(target) != digest) {
            throw UserError(QStringLiteral("书库中的书籍副本已改变，请先恢复原书副本。"));
        }
        return target;
    }

    // Each retain copies into a temporary file it created itself; two retains
    // of the same file at once take two different names.
    const qint64 stamp = appClock().nowMicros();
    const QString temporary = files::copyToFreshFile(path, [&target, stamp](qint64 attempt) {
        return QStringLiteral("%1.%2.tmp").arg(target).arg(stamp + attempt);
    });
    try {
        if (sha256HexOfFile(temporary) != digest) {
            throw UserError(QStringLiteral("复制期间文件发生变化，请重新选择。"));
        }
        files::rename(temporary, target);
    } catch (...) {
        files::removeIfExists(temporary);
        throw;
    }
    // After the rename the temporary name is free again and may already be
    // another retain's: it is not touched any more.
    files::syncDirectoryOf(target);
    return target;
}

} // namespace

BookFiles::BookFiles(QString directory) : m_directory(std::move(directory)) {}

QCoro::Task<QString> BookFiles::retain(QString path, QString expected) const
{
    co_return co_await onWorker(nullptr, &retainNow, m_directory, std::move(path), std::move(expected));
}

} // namespace kelvora
