#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kelvora::test {

// A real temporary folder for one test, removed afterwards.
class TempFolder {
public:
    TempFolder();
    // A folder under `parent` instead of the system's temporary folder
    // (an empty `parent` is the system's).
    explicit TempFolder(const QString& parent);
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

    void write(const QString& name, const QByteArray& content) const;
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;
    QStringList entries(const QString& folder = {}) const;   // names, sorted, hidden included

private:
    QTemporaryDir m_dir;
};

// Writes a file of `size` pseudo-random bytes determined by `seed`.
void writeNoise(const QString& path, qint64 size, quint32 seed);

} // namespace kelvora::test
