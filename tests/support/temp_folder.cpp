/*
 * Wraps QTemporaryDir for tests. Both constructors throw unless the folder was created. The
 * helpers resolve names relative to that folder, and write first creates any missing subfolders.
 * The folder and its contents go when the member QTemporaryDir is destroyed. writeNoise stands
 * apart: it fills any path with pseudo-random bytes that repeat for the same seed.
 */
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <stdexcept>

namespace kelvora::test {

TempFolder::TempFolder()
{
    if (!m_dir.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

// QTemporaryDir replaces the trailing XXXXXX with random characters, so each folder gets a fresh
// name.
TempFolder::TempFolder(const QString& parent)
    : m_dir(parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/kelvora-XXXXXX") : parent + QStringLiteral("/kelvora-XXXXXX"))
{
    if (!m_dir.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

void TempFolder::write(const QString& name, const QByteArray& content) const
{
    const QString path = file(name);
    // Lets names such as "a/b.txt" create their subfolders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size()) {
        throw std::runtime_error("cannot write test file");
    }
}

QByteArray TempFolder::read(const QString& name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read test file");
    return f.readAll();
}

bool TempFolder::exists(const QString& name) const { return QFileInfo::exists(file(name)); }

QStringList TempFolder::entries(const QString& folder) const
{
    // An empty folder lists the root itself.
    return QDir(folder.isEmpty() ? path() : file(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void writeNoise(const QString& path, qint64 size, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write noise file");
    QRandomGenerator generator(seed);
    // The 1 MiB chunk is refilled on every turn and only n bytes of it are written. A size of 2.5
    // MiB writes 1, 1 and then 0.5 MiB, and the same seed always reproduces the same bytes.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        const qint64 n = std::min<qint64>(chunk.size(), size - written);
        generator.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        f.write(chunk.constData(), n);
        written += n;
    }
}

} // namespace kelvora::test
