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

// A temporary name beside the target that no other retain is using.
QString freshTemporary(const QString& target)
{
    qint64 stamp = appClock().nowMicros();
    QString temporary;
    do {
        temporary = QStringLiteral("%1.%2.tmp").arg(target).arg(stamp++);
    } while (files::exists(temporary));
    return temporary;
}

QString retainNow(QString directory, QString path, QString expected)
{
    const QString digest = sha256HexOfFile(path);
    if (!expected.isEmpty() && expected != digest) {
        throw UserError(QStringLiteral("原书内容已改变，请重新选择文件。"));
    }

    const QString folder = files::absolute(directory + QLatin1Char('/') + digest);
    const QString target = folder + QLatin1Char('/') + pickedFileName(path);
    files::ensureDirectory(folder);

    if (files::exists(target)) {
        if (sha256HexOfFile(target) != digest) {
            throw UserError(QStringLiteral("书库中的书籍副本已改变，请先恢复原书副本。"));
        }
        return target;
    }

    const QString temporary = freshTemporary(target);
    try {
        files::copyToNewFile(path, temporary);
        if (sha256HexOfFile(temporary) != digest) {
            throw UserError(QStringLiteral("复制期间文件发生变化，请重新选择。"));
        }
        files::renameDurably(temporary, target);
    } catch (...) {
        files::removeIfExists(temporary);
        throw;
    }
    files::removeIfExists(temporary);
    return target;
}

} // namespace

BookFiles::BookFiles(QString directory) : m_directory(std::move(directory)) {}

QCoro::Task<QString> BookFiles::retain(QString path, QString expected) const
{
    co_return co_await onWorker(nullptr, &retainNow, m_directory, std::move(path), std::move(expected));
}

} // namespace kelvora
