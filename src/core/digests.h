#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

namespace kelvora {

// Digests through OpenSSL's EVP (several times faster than QCryptographicHash
// on large files). File digests read the file as a stream.
QString sha256Hex(const QByteArray& bytes);
QString sha256HexOfFile(const QString& path);        // blocks: worker only
QString md5Base64OfFile(const QString& path);        // blocks: worker only

// The same, on a worker, for callers on the UI thread.
QCoro::Task<QString> sha256HexOfFileAsync(QString path);
QCoro::Task<QString> md5Base64OfFileAsync(QString path);

} // namespace kelvora
