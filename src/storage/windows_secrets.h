#pragma once

#include "platform/data_protection.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace kelvora {

// Keeps one text protected for the current user in `connection.dpapi` inside
// a folder. Holds only the file's place; caches nothing.
class WindowsSecrets {
public:
    explicit WindowsSecrets(const QString& directory, DataProtection& protection = DataProtection::forCurrentUser());

    const QString& filePath() const { return m_file; }

    // None when the file does not exist. Fails with the protection message
    // when the blob cannot be opened, and with a FormatError when the opened
    // bytes are not UTF-8; the file is left untouched either way.
    QCoro::Task<std::optional<QString>> read() const;

    // Protects the text, checks that it opens again to the same text, then
    // replaces the file atomically through "connection.dpapi.tmp".
    QCoro::Task<void> write(QString text) const;

    // Protects (true) or opens (false) a blob; the protection message on refusal.
    QByteArray transform(const QByteArray& bytes, bool protect) const;

    static QString refusedMessage();

private:
    QString m_file;
    DataProtection* m_protection;
};

} // namespace kelvora
