#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace kelvora::test {

// Certificates made at test time with OpenSSL: a test CA, and server
// certificates signed by it (or by a stranger) for chosen names and validity.
struct ServerIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

class TestCertificates {
public:
    // The CA every test trusts (its PEM file is the client's extra CA file).
    static const TestCertificates& instance();

    QString caFile() const { return m_caFile; }

    ServerIdentity serverFor(const QStringList& names, int validFromDays = -1, int validToDays = 30) const;
    // Signed by a CA nobody trusts.
    ServerIdentity strangerFor(const QStringList& names) const;

private:
    TestCertificates();
    QString m_caFile;
    QByteArray m_caPem;
    QByteArray m_caKeyPem;
    QByteArray m_strangerPem;
    QByteArray m_strangerKeyPem;
};

} // namespace kelvora::test
