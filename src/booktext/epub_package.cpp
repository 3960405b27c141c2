/*
 * Reads the EPUB documents that describe a book: container.xml for the package path, the package
 * document for metadata, manifest and spine, encryption.xml, and the EPUB 3 nav document or the
 * EPUB 2 NCX. Each parser makes one forward pass over SafeReader tokens, keeping a few flags or
 * counters for context, and returns nothing if the reader failed. Every href, src or URI is
 * resolved with EpubArchive::resolve, either against the referring document's path or, for
 * container-root paths, against an empty base. Package's lookups then search the resulting
 * manifest linearly.
 */
#include "booktext/epub_package.h"

#include "booktext/epub_archive.h"
#include "booktext/epub_xml.h"

namespace kelvora::epubPackage {
namespace {

// elementText consumes tokens up to the element's end, so a caller's loop never sees that end tag;
// the result is collapsed like content text.
QString packageText(epubXml::SafeReader& reader)
{
    return epubXml::collapseWhiteSpace(reader.elementText());
}

bool navTypeIsToc(const QString& type)
{
    // epub:type is a space-separated list, so "bodymatter toc" counts as toc.
    return type.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QLatin1String("toc"));
}

} // namespace

const ManifestItem* Package::item(const QString& id) const
{
    // Linear search; with duplicate ids, the first item wins.
    for (const ManifestItem& entry : manifest) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

const ManifestItem* Package::navigation() const
{
    for (const ManifestItem& entry : manifest) {
        // properties is a space-separated list; the first item carrying "nav" wins.
        if (entry.properties.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QLatin1String("nav"))) return &entry;
    }
    return nullptr;
}

const ManifestItem* Package::ncx() const
{
    // The item named by the spine's toc attribute is preferred; otherwise the first item with the
    // NCX media type is used.
    if (const ManifestItem* named = item(ncxId)) return named;
    for (const ManifestItem& entry : manifest) {
        if (entry.mediaType == QLatin1String("application/x-dtbncx+xml")) return &entry;
    }
    return nullptr;
}

std::optional<QString> packagePath(const QByteArray& container)
{
    epubXml::SafeReader reader(container);
    QString found;
    while (reader.next()) {
        if (!reader.isStart(QLatin1String("rootfile"))) continue;
        const QString mediaType = reader.attribute(QLatin1String("media-type"));
        const QString fullPath = reader.attribute(QLatin1String("full-path"));
        // Only the first rootfile with the package media type (or with none) counts; the loop
        // still runs to the end, so malformed XML later in the file fails the whole call.
        if (found.isEmpty() && (mediaType.isEmpty() || mediaType == QLatin1String("application/oebps-package+xml"))) {
            found = EpubArchive::resolve(QString(), fullPath);
        }
    }
    // A path that resolve rejects leaves found empty, which also yields nothing.
    if (reader.failed() || found.isEmpty()) return std::nullopt;
    return found;
}

std::optional<Package> parsePackage(const QByteArray& document, const QString& packagePath)
{
    epubXml::SafeReader reader(document);
    Package package;
    QString uniqueId;
    QList<std::pair<QString, QString>> identifiers;   // id → value
    bool inMetadata = false;
    bool sawPackage = false;
    while (reader.next()) {
        QXmlStreamReader& xml = reader.xml();
        if (reader.isStart(QLatin1String("package"))) {
            sawPackage = true;
            uniqueId = reader.attribute(QLatin1String("unique-identifier"));
            package.version = reader.attribute(QLatin1String("version")).startsWith(QLatin1Char('3')) ? 3 : 2;
        } else if (reader.isStart(QLatin1String("metadata"))) {
            inMetadata = true;
        } else if (reader.isEnd(QLatin1String("metadata"))) {
            inMetadata = false;
        } else if (inMetadata && xml.isStartElement()
                   && xml.namespaceUri() == QLatin1String("http://purl.org/dc/elements/1.1/")) {
            const QString local = xml.name().toString();
            const QString id = reader.attribute(QLatin1String("id"));
            // packageText consumes the element. Empty values are skipped altogether, identifiers
            // included.
            const QString value = packageText(reader);
            if (value.isEmpty()) continue;
            EpubMetadata& meta = package.metadata;
            // Single-valued fields keep the first non-empty value; every creator is kept, in
            // order.
            if (local == QLatin1String("title") && meta.title.isEmpty()) meta.title = value;
            else if (local == QLatin1String("creator")) meta.creators.append(value);
            else if (local == QLatin1String("publisher") && meta.publisher.isEmpty()) meta.publisher = value;
            else if (local == QLatin1String("date") && meta.date.isEmpty()) meta.date = value;
            else if (local == QLatin1String("language") && meta.language.isEmpty()) meta.language = value;
            else if (local == QLatin1String("identifier")) identifiers.append({id, value});
        } else if (reader.isStart(QLatin1String("item"))) {
            ManifestItem item;
            item.id = reader.attribute(QLatin1String("id"));
            // href is relative to the package document; the path is empty when resolve rejects it.
            item.path = EpubArchive::resolve(packagePath, reader.attribute(QLatin1String("href")));
            item.mediaType = reader.attribute(QLatin1String("media-type"));
            item.properties = reader.attribute(QLatin1String("properties"));
            package.manifest.append(item);
        } else if (reader.isStart(QLatin1String("spine"))) {
            package.ncxId = reader.attribute(QLatin1String("toc"));
        } else if (reader.isStart(QLatin1String("itemref"))) {
            package.spine.append(reader.attribute(QLatin1String("idref")));
        }
    }
    if (reader.failed() || !sawPackage) return std::nullopt;
    // The identifier whose id equals the package's unique-identifier wins; if several match, the
    // last one does.
    for (const auto& [id, value] : identifiers) {
        if (!uniqueId.isEmpty() && id == uniqueId) package.metadata.identifier = value;
    }
    // Otherwise the first identifier is used, so the field stays empty only when no identifier had
    // text.
    if (package.metadata.identifier.isEmpty() && !identifiers.isEmpty()) {
        package.metadata.identifier = identifiers.first().second;
    }
    return package;
}

std::optional<QList<EncryptedEntry>> parseEncryption(const QByteArray& document)
{
    epubXml::SafeReader reader(document);
    QList<EncryptedEntry> entries;
    QString algorithm;
    while (reader.next()) {
        if (reader.isStart(QLatin1String("EncryptedData"))) {
            // The algorithm is reset for each EncryptedData, so a CipherReference without a method
            // gets an empty algorithm rather than the previous entry's.
            algorithm.clear();
        } else if (reader.isStart(QLatin1String("EncryptionMethod"))) {
            algorithm = reader.attribute(QLatin1String("Algorithm"));
        } else if (reader.isStart(QLatin1String("CipherReference"))) {
            // Paths in the container's META-INF are relative to its root.
            const QString uri = reader.attribute(QLatin1String("URI"));
            QString path = EpubArchive::resolve(QString(), uri);
            if (path.isEmpty()) path = uri;   // still counts: something is encrypted
            entries.append({path, algorithm});
        }
    }
    if (reader.failed()) return std::nullopt;
    return entries;
}

bool isFontObfuscation(const QString& algorithm)
{
    // Exact string comparison; any other value counts as real encryption to callers of this check.
    return algorithm == QLatin1String("http://www.idpf.org/2008/embedding")
        || algorithm == QLatin1String("http://ns.adobe.com/pdf/enc#RC");
}

std::optional<QList<NavPoint>> parseNavigation(const QByteArray& document, const QString& documentPath)
{
    epubXml::SafeReader reader(document);
    QList<NavPoint> tocPoints;
    QList<NavPoint> firstNavPoints;
    // Nested navs are counted so that only the outermost one's epub:type decides inToc.
    int navDepth = 0;        // > 0 inside a nav
    bool inToc = false;
    bool firstNavDone = false;
    int listDepth = 0;
    while (reader.next()) {
        if (reader.isStart(QLatin1String("nav"))) {
            ++navDepth;
            if (navDepth == 1) inToc = navTypeIsToc(reader.attribute(QLatin1String("type")));
        } else if (reader.isEnd(QLatin1String("nav"))) {
            if (--navDepth == 0) {
                // Links outside toc navs are gathered until the first such nav that yielded any
                // closes; later non-toc navs are ignored.
                if (!firstNavPoints.isEmpty()) firstNavDone = true;
                inToc = false;
            }
        } else if (navDepth > 0 && reader.isStart(QLatin1String("ol"))) {
            ++listDepth;
        } else if (navDepth > 0 && reader.isEnd(QLatin1String("ol"))) {
            --listDepth;
        } else if (navDepth > 0 && reader.isStart(QLatin1String("a"))) {
            NavPoint point;
            point.path = EpubArchive::resolve(documentPath, reader.attribute(QLatin1String("href")), &point.fragment);
            // Links in the top-level ol get depth 0, those in an ol nested one level deeper get 1,
            // and a link outside any ol also gets 0.
            point.depth = qMax(0, listDepth - 1);
            // The title is all text inside the a, nested spans included; packageText consumes the
            // element up to </a>.
            point.title = packageText(reader);
            // Links whose target leaves the archive, or that have no text, are dropped.
            if (point.path.isEmpty() || point.title.isEmpty()) continue;
            if (inToc) tocPoints.append(point);
            else if (!firstNavDone) firstNavPoints.append(point);
        }
    }
    if (reader.failed()) return std::nullopt;
    // The toc nav's entries win; without any, those from the first other nav are used.
    return tocPoints.isEmpty() ? firstNavPoints : tocPoints;
}

std::optional<QList<NavPoint>> parseNcx(const QByteArray& document, const QString& documentPath)
{
    epubXml::SafeReader reader(document);
    QList<NavPoint> points;
    // A nested navPoint pushes its own empty label, so its text never overwrites its parent's.
    QStringList labels;      // the label of each open navPoint
    int depth = 0;
    bool inNavMap = false;
    while (reader.next()) {
        if (reader.isStart(QLatin1String("navMap"))) {
            inNavMap = true;
        } else if (reader.isEnd(QLatin1String("navMap"))) {
            inNavMap = false;
        } else if (!inNavMap) {
            continue;
        } else if (reader.isStart(QLatin1String("navPoint"))) {
            ++depth;
            labels.append(QString());
        } else if (reader.isEnd(QLatin1String("navPoint"))) {
            --depth;
            if (!labels.isEmpty()) labels.removeLast();
        } else if (reader.isStart(QLatin1String("text")) && !labels.isEmpty() && labels.last().isEmpty()) {
            // Only the first text element of each navPoint sets its label.
            labels.last() = packageText(reader);
        } else if (reader.isStart(QLatin1String("content")) && !labels.isEmpty()) {
            NavPoint point;
            point.path = EpubArchive::resolve(documentPath, reader.attribute(QLatin1String("src")), &point.fragment);
            point.title = labels.last();
            // A top-level navPoint has depth 1 and gives point depth 0.
            point.depth = qMax(0, depth - 1);
            if (!point.path.isEmpty() && !point.title.isEmpty()) points.append(point);
        }
    }
    if (reader.failed()) return std::nullopt;
    return points;
}

} // namespace kelvora::epubPackage
