#include "storage/leftovers.h"

#include "core/errors.h"
#include "core/files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace kelvora {
namespace {

// The temporary siblings of the profile's own files.
const QStringList profileTemporaries = {
    QStringLiteral("library.tmp"),
    QStringLiteral("costs.tmp"),
    QStringLiteral("connection.dpapi.tmp"),
    QStringLiteral("account-cost-snapshot.json.tmp"),
    QStringLiteral("quote-checks.json.tmp"),
    QStringLiteral("account.json.tmp"),   // the legacy password record, in the data root
};

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool removeFile(const QString& path)
{
    if (!files::isPlainFile(path)) return false;
    try {
        files::removeIfExists(path);
        return true;
    } catch (const FileSystemError&) {
        return false;   // left for the next start
    }
}

} // namespace

int removeLeftoverTemporaries(const QString& profileDirectory, const QString& bookDirectory)
{
    // A retain's copy in progress is "<picked name>.<16-digit microsecond stamp>.tmp".
    static const QRegularExpression copyInProgress(QStringLiteral("^.+\\.[0-9]{16}\\.tmp$"));
    static const QRegularExpression digestFolder(QStringLiteral("^[0-9a-f]{64}$"));
    static const QRegularExpression writeCheck(QStringLiteral("^\\.kelvora-write-[0-9]+$"));

    // The two roots may be links the user made (a profile or book folder kept
    // on another disk); only what lies inside them must be our own.
    int removed = 0;
    if (QFileInfo(profileDirectory).isDir()) {
        for (const QString& name : profileTemporaries) {
            if (removeFile(QDir(profileDirectory).filePath(name))) ++removed;
        }
        // Reading records are "reading/<sha256 of the book's key>.json".
        static const QRegularExpression readingTemporary(QStringLiteral("^[0-9a-f]{64}\\.json\\.tmp$"));
        const QString reading = QDir(profileDirectory).filePath(QStringLiteral("reading"));
        if (files::isPlainFolder(reading)) {
            for (const QString& name : namesIn(reading)) {
                if (readingTemporary.match(name).hasMatch() && removeFile(QDir(reading).filePath(name))) ++removed;
            }
        }
    }
    if (!QFileInfo(bookDirectory).isDir()) return removed;
    for (const QString& name : namesIn(bookDirectory)) {
        const QString path = QDir(bookDirectory).filePath(name);
        if (writeCheck.match(name).hasMatch()) {
            if (removeFile(path)) ++removed;
            continue;
        }
        if (!digestFolder.match(name).hasMatch() || !files::isPlainFolder(path)) continue;
        for (const QString& inner : namesIn(path)) {
            if (copyInProgress.match(inner).hasMatch() && removeFile(QDir(path).filePath(inner))) ++removed;
        }
    }
    return removed;
}

} // namespace kelvora
