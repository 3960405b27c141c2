#pragma once

#include "booktext/epub_book.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kelvora {

class EpubArchive;

// The documents that describe an EPUB rather than tell it: the container,
// the package document (metadata, manifest, spine), the encryption list,
// the EPUB 3 navigation document and the EPUB 2 NCX. Each parser returns
// nothing when its document is not well-formed XML or declares entities.
namespace epubPackage {

struct ManifestItem {
    QString id;
    QString path;        // archive entry name, empty when the href leaves the archive
    QString mediaType;
    QString properties;
};

struct Package {
    int version = 0;
    EpubMetadata metadata;
    QList<ManifestItem> manifest;
    QStringList spine;   // manifest ids in reading order
    QString ncxId;       // the spine's toc attribute (EPUB 2)

    const ManifestItem* item(const QString& id) const;
    const ManifestItem* navigation() const;   // the item whose properties name "nav"
    const ManifestItem* ncx() const;
};

struct EncryptedEntry {
    QString path;        // archive entry name
    QString algorithm;
};

struct NavPoint {
    QString title;
    QString path;        // archive entry name of the target
    QString fragment;
    int depth = 0;
};

// The package document's entry name from META-INF/container.xml.
std::optional<QString> packagePath(const QByteArray& container);

std::optional<Package> parsePackage(const QByteArray& document, const QString& packagePath);

std::optional<QList<EncryptedEntry>> parseEncryption(const QByteArray& document);

// Whether `algorithm` only obfuscates fonts (IDPF and Adobe schemes).
bool isFontObfuscation(const QString& algorithm);

// The entries of the navigation document's table of contents (the nav
// whose epub:type is "toc", else the first nav).
std::optional<QList<NavPoint>> parseNavigation(const QByteArray& document, const QString& documentPath);

std::optional<QList<NavPoint>> parseNcx(const QByteArray& document, const QString& documentPath);

} // namespace epubPackage
} // namespace kelvora
