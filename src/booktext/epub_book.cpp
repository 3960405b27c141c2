#include "booktext/epub_book.h"

#include "booktext/epub_archive.h"
#include "booktext/epub_content.h"
#include "booktext/epub_package.h"

#include <QHash>
#include <QSet>

namespace kelvora {
namespace {

const QString containerEntry = QStringLiteral("META-INF/container.xml");
const QString encryptionEntry = QStringLiteral("META-INF/encryption.xml");

QByteArray requiredEntry(EpubArchive& archive, const QString& name)
{
    // Used for entries the book cannot do without; a missing, oversized or unreadable entry
    // becomes EpubDamaged rather than an empty result.
    std::optional<QByteArray> bytes = archive.read(name);
    if (!bytes) throw EpubDamaged();
    return *std::move(bytes);
}

// The entries encrypted in the container, refused when any of them is
// more than an obfuscated font: a scheme other than font obfuscation, or
// obfuscation applied to a document that carries the text.
QSet<QString> obfuscatedEntries(EpubArchive& archive, const QString& packagePath)
{
    QSet<QString> obfuscated;
    if (!archive.contains(encryptionEntry)) return obfuscated;
    const std::optional<QList<epubPackage::EncryptedEntry>> entries =
        epubPackage::parseEncryption(requiredEntry(archive, encryptionEntry));
    if (!entries) throw EpubDamaged();
    for (const epubPackage::EncryptedEntry& entry : *entries) {
        if (!epubPackage::isFontObfuscation(entry.algorithm) || entry.path == packagePath) throw EpubProtected();
        obfuscated.insert(entry.path);
    }
    return obfuscated;
}

bool isTextDocument(const QString& mediaType)
{
    // An empty media type counts as text, so a manifest item declaring none is still tried as a
    // chapter.
    return mediaType.isEmpty() || mediaType == QLatin1String("application/xhtml+xml")
        || mediaType == QLatin1String("text/html") || mediaType == QLatin1String("application/xml")
        || mediaType == QLatin1String("text/xml") || mediaType == QLatin1String("image/svg+xml")
        || mediaType == QLatin1String("application/x-dtbook+xml");
}

void refuseObfuscatedText(const epubPackage::Package& package, const QSet<QString>& obfuscated)
{
    if (obfuscated.isEmpty()) return;
    for (const epubPackage::ManifestItem& item : package.manifest) {
        // Being in the spine counts as carrying text whatever the media type; the NCX is included
        // since it holds the table-of-contents titles.
        const bool carriesText = isTextDocument(item.mediaType) || item.mediaType == QLatin1String("application/x-dtbncx+xml")
            || package.spine.contains(item.id);
        if (carriesText && obfuscated.contains(item.path)) throw EpubProtected();
    }
}

QList<epubPackage::NavPoint> tableOfContents(EpubArchive& archive, const epubPackage::Package& package)
{
    if (const epubPackage::ManifestItem* nav = package.navigation()) {
        if (std::optional<QByteArray> bytes = archive.read(nav->path)) {
            std::optional<QList<epubPackage::NavPoint>> points = epubPackage::parseNavigation(*bytes, nav->path);
            // A navigation document that parses but lists nothing falls through to the NCX; a
            // parsed NCX is returned even when empty.
            if (points && !points->isEmpty()) return *std::move(points);
        }
    }
    if (const epubPackage::ManifestItem* ncx = package.ncx()) {
        if (std::optional<QByteArray> bytes = archive.read(ncx->path)) {
            std::optional<QList<epubPackage::NavPoint>> points = epubPackage::parseNcx(*bytes, ncx->path);
            if (points) return *std::move(points);
        }
    }
    return {};
}

QString firstHeading(const QList<epubContent::Block>& blocks)
{
    for (const epubContent::Block& block : blocks) {
        // Line breaks inside a heading become spaces so the title stays on one line.
        if (block.kind == epubContent::Block::Kind::Heading) return QString(block.text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return {};
}

qint64 visibleCharacters(const QString& text)
{
    qint64 count = 0;
    for (const QChar c : text) {
        // Skipping low surrogates counts each surrogate pair once, so the count is per code point.
        if (!c.isSpace() && !c.isLowSurrogate()) ++count;
    }
    return count;
}

} // namespace

QString EpubBook::bookMarkdown() const
{
    QStringList parts;
    for (const EpubChapter& chapter : chapters) parts.append(chapter.markdown);
    return parts.join(QLatin1Char('\n'));
}

qint64 EpubBook::characterCount() const
{
    qint64 count = 0;
    for (const EpubChapter& chapter : chapters) count += visibleCharacters(chapter.text);
    return count;
}

EpubBook readEpub(const QString& path, const EpubReadOptions& options)
{
    EpubArchive archive(path, options.limits);
    const std::optional<QString> packagePath = epubPackage::packagePath(requiredEntry(archive, containerEntry));
    if (!packagePath) throw EpubDamaged();
    const QSet<QString> obfuscated = obfuscatedEntries(archive, *packagePath);
    const std::optional<epubPackage::Package> package =
        epubPackage::parsePackage(requiredEntry(archive, *packagePath), *packagePath);
    if (!package || package->spine.isEmpty()) throw EpubDamaged();
    refuseObfuscatedText(*package, obfuscated);

    EpubBook book;
    book.version = package->version;
    book.metadata = package->metadata;
    QList<QList<epubContent::Block>> blocksOfChapters;
    for (const QString& id : package->spine) {
        // Asked before each spine item, so a stop never leaves a chapter half-read.
        if (options.stillWanted && !options.stillWanted()) {
            book.complete = false;
            break;
        }
        const epubPackage::ManifestItem* item = package->item(id);
        std::optional<QByteArray> bytes;
        // Items missing from the manifest, without a path or of a non-text media type are not read
        // and are counted as skipped below.
        if (item && !item->path.isEmpty() && isTextDocument(item->mediaType)) bytes = archive.read(item->path);
        std::optional<epubContent::Content> content;
        if (bytes) content = epubContent::parse(*bytes);
        if (!content) {
            ++book.skippedChapters;
            continue;
        }
        EpubChapter chapter;
        chapter.href = item->path;
        chapter.text = epubContent::plainText(content->blocks);
        for (const QString& reference : std::as_const(content->imageReferences)) {
            // Images are resolved against the chapter's own entry and kept only when that entry
            // exists and is not listed already.
            const QString image = EpubArchive::resolve(item->path, reference);
            if (!image.isEmpty() && archive.contains(image) && !chapter.images.contains(image)) chapter.images.append(image);
        }
        book.chapters.append(chapter);
        blocksOfChapters.append(content->blocks);
    }
    // An interrupted read may return no chapters without error; a complete read with none is
    // damaged.
    if (book.chapters.isEmpty() && book.complete) throw EpubDamaged();

    QHash<QString, int> chapterOfPath;
    // Inserting from last to first leaves each path mapped to its earliest chapter when a document
    // appears twice in the spine.
    for (int i = int(book.chapters.size()) - 1; i >= 0; --i) chapterOfPath.insert(book.chapters.at(i).href, i);
    for (const epubPackage::NavPoint& point : tableOfContents(archive, *package)) {
        const auto found = chapterOfPath.constFind(point.path);
        if (found == chapterOfPath.cend()) continue;
        book.toc.append({point.title, found.value(), point.fragment, point.depth});
        EpubChapter& chapter = book.chapters[found.value()];
        // The first table-of-contents entry for a chapter names it; later ones, such as
        // subsections with fragments, only add toc rows.
        if (chapter.title.isEmpty()) chapter.title = point.title;
    }
    for (int i = 0; i < book.chapters.size(); ++i) {
        EpubChapter& chapter = book.chapters[i];
        if (chapter.title.isEmpty()) chapter.title = firstHeading(blocksOfChapters.at(i));
        if (chapter.title.isEmpty()) chapter.title = QStringLiteral("第 %1 章").arg(i + 1);
        chapter.markdown = epubContent::markdown(chapter.title, blocksOfChapters.at(i));
    }
    return book;
}

EpubSummary inspectEpub(const QString& path, const EpubReadOptions& options)
{
    // The whole book, Markdown included, is built and then dropped once the counts are taken.
    const EpubBook book = readEpub(path, options);
    EpubSummary summary;
    summary.metadata = book.metadata;
    summary.chapterCount = int(book.chapters.size());
    summary.characterCount = book.characterCount();
    summary.skippedChapters = book.skippedChapters;
    return summary;
}

} // namespace kelvora
