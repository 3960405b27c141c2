/*
 * Builds a throwaway certificate authority with OpenSSL for TLS tests. The singleton's constructor
 * runs once, on the first instance() call. It creates two self-signed P-256 CA certificates, keeps
 * each certificate and key only as PEM bytes, and writes the trusted CA's PEM to a temporary
 * folder that lasts until the process exits. serverFor and strangerFor each parse one CA back from
 * PEM, make a fresh key and a server certificate signed by that CA, and return both as Qt objects.
 * Every OpenSSL object they allocate is freed before they return.
 */
#include "support/test_certificates.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kelvora::test {
namespace {

EVP_PKEY* newKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("cannot make a test key");
    return key;
}

// The context carries both issuer and subject, so extensions derived from either certificate can
// be built; value uses OpenSSL's config syntax, such as "critical,CA:TRUE".
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("bad test certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// data points into the BIO's own buffer, so the bytes are copied into the QByteArray before
// BIO_free releases it.
QByteArray pemOf(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, size);
    BIO_free(bio);
    return out;
}

QByteArray pemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // Writes the key unencrypted: no cipher and no passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, size);
    BIO_free(bio);
    return out;
}

X509* readCert(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

EVP_PKEY* readKey(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// Each certificate made in the process takes the next serial, so two certificates from one CA
// never share a number.
int serial = 1;

// Makes a certificate for `key`; self-signed when `issuer` is null.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                      const QStringList& names, int fromDays, int toDays)
{
    X509* cert = X509_new();
    // Version numbers start at zero, so 2 means X.509 v3, which is required for the extensions
    // added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Validity is given in days relative to now: fromDays −1 and toDays 30 make a certificate
    // valid from yesterday until 30 days ahead, and a negative toDays gives one that has already
    // expired.
    X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(toDays) * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    // A self-signed certificate is its own issuer for the extension context.
    X509* signer = issuer != nullptr ? issuer : cert;
    if (ca) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        QStringList alt;
        // ["localhost", "a.test"] becomes "DNS:localhost,DNS:a.test".
        for (const QString& n : names) alt << QStringLiteral("DNS:") + n;
        addExtension(cert, signer, NID_subject_alt_name, alt.join(QLatin1Char(',')).toLatin1().constData());
    }
    // Signs with the issuer's key when there is one, otherwise with the certificate's own key.
    X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

ServerIdentity signedBy(const QByteArray& caPem, const QByteArray& caKeyPem, const QStringList& names, int from,
                        int to)
{
    X509* ca = readCert(caPem);
    EVP_PKEY* caKey = readKey(caKeyPem);
    EVP_PKEY* key = newKey();
    X509* cert = makeCertificate(key, "kelvora test server", ca, caKey, false, names, from, to);
    ServerIdentity identity{QSslCertificate(pemOf(cert)), QSslKey(pemOf(key), QSsl::Ec)};
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    return identity;
}

} // namespace

const TestCertificates& TestCertificates::instance()
{
    // The function-local static is built once, on first use, and shared by every later call.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    EVP_PKEY* caKey = newKey();
    // The CA is valid from a day ago for a year, so it covers any server validity the tests pick
    // within that span.
    X509* ca = makeCertificate(caKey, "Kelvora Test CA", nullptr, nullptr, true, {}, -1, 365);
    m_caPem = pemOf(ca);
    m_caKeyPem = pemOf(caKey);
    EVP_PKEY* strangerKey = newKey();
    X509* stranger = makeCertificate(strangerKey, "Unknown CA", nullptr, nullptr, true, {}, -1, 365);
    m_strangerPem = pemOf(stranger);
    m_strangerKeyPem = pemOf(strangerKey);
    X509_free(ca);
    X509_free(stranger);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(strangerKey);

    // Static, so the CA file outlives the constructor and stays on disk for the whole run.
    static QTemporaryDir folder;
    m_caFile = folder.filePath(QStringLiteral("kelvora-test-ca.pem"));
    QFile file(m_caFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_caPem) != m_caPem.size()) {
        throw std::runtime_error("cannot write the test CA");
    }
}

ServerIdentity TestCertificates::serverFor(const QStringList& names, int validFromDays, int validToDays) const
{
    return signedBy(m_caPem, m_caKeyPem, names, validFromDays, validToDays);
}

ServerIdentity TestCertificates::strangerFor(const QStringList& names) const
{
    // Stranger certificates always use the default validity, so a failure can come only from the
    // untrusted issuer.
    return signedBy(m_strangerPem, m_strangerKeyPem, names, -1, 30);
}

} // namespace kelvora::test
