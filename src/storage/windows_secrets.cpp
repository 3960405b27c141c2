/*
 * Stores one text in a file protected through DataProtection, doing all file and protection work
 * on a worker thread. Reading opens the blob and requires strict UTF-8; writing protects, reopens
 * the blob to compare, then replaces the file atomically. Plaintext byte buffers are wiped after
 * use, on failure paths too. Any DataProtectionError becomes a UserError carrying refusedMessage.
 */
#include "storage/windows_secrets.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace kelvora {
namespace {

QString strictUtf8(const QByteArray& bytes)
{
    // Stateless: the whole buffer is decoded in one call, and hasError reports any invalid
    // sequence.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw FormatError(QStringLiteral("连接配置不是有效的 UTF-8 文本。"));
    return text;
}

std::optional<QString> readProtected(QString file, const WindowsSecrets* secrets)
{
    if (!files::exists(file)) return std::nullopt;
    QByteArray plain = secrets->transform(files::readAll(file), false);
    try {
        QString text = strictUtf8(plain);
        wipe(plain);
        return text;
    } catch (...) {
        wipe(plain);
        throw;
    }
}

void writeProtected(QString file, QString text, const WindowsSecrets* secrets)
{
    files::ensureDirectory(QFileInfo(file).absolutePath());
    QByteArray plain = text.toUtf8();
    const QByteArray blob = secrets->transform(plain, true);
    wipe(plain);

    // The round trip runs before anything touches disk, so a blob that fails to reopen or differs
    // leaves the old file in place.
    QByteArray reopened = secrets->transform(blob, false);
    const bool same = reopened == text.toUtf8();
    wipe(reopened);
    if (!same) throw UserError(QStringLiteral("加密校验失败。"));

    // Written to the ".tmp" file first, then put in place of the old one.
    files::writeAtomically(file, file + QStringLiteral(".tmp"), blob);
}

} // namespace

WindowsSecrets::WindowsSecrets(const QString& directory, DataProtection& protection)
    : m_file(QDir(files::absolute(directory)).filePath(QStringLiteral("connection.dpapi"))), m_protection(&protection)
{
}

QString WindowsSecrets::refusedMessage()
{
    return QStringLiteral("Windows 无法保护或读取连接配置，请确认仍使用原 Windows 账号。");
}

QByteArray WindowsSecrets::transform(const QByteArray& bytes, bool protect) const
{
    try {
        return protect ? m_protection->protect(bytes) : m_protection->unprotect(bytes);
    } catch (const DataProtectionError&) {
        // Only DataProtectionError is mapped; other exceptions pass through as they are.
        throw UserError(refusedMessage());
    }
}

QCoro::Task<std::optional<QString>> WindowsSecrets::read() const
{
    // The worker uses this object through a pointer, so it must outlive the task.
    co_return co_await onWorker(nullptr, &readProtected, m_file, this);
}

QCoro::Task<void> WindowsSecrets::write(QString text) const
{
    co_await onWorker(nullptr, &writeProtected, m_file, std::move(text), this);
}

} // namespace kelvora
