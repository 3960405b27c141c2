/*
 * Wraps a libzip handle so an EPUB's entries can be read into memory under EpubLimits. The
 * constructor walks the whole central directory once, throwing on damage or on declared sizes and
 * ratios past the limits, and records the index and size of each name that passes the name and
 * symbolic-link filters. read serves only those names, capped by the declared size and a running
 * total across reads. resolve turns an href into an entry name relative to another entry.
 */
#include "booktext/epub_archive.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <zip.h>

#include <sys/stat.h>

namespace kelvora {
namespace {

// Entry names that could mean something else than a name inside the
// archive if anything ever used them as paths.
bool isSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name.endsWith(QLatin1Char('/'))) return false;
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) return false;
    if (name.contains(QChar(0))) return false;
    const QStringList segments = name.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
    }
    return true;
}

bool isSymbolicLinkEntry(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    if (system != ZIP_OPSYS_UNIX) return false;
    // For entries made on Unix the file mode sits in the upper 16 bits of the external attributes;
    // other systems, or unreadable attributes, count as no link.
    return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// "scheme:" before any "/": letters first, then letters, digits, "+", "-", ".".
bool hasUrlScheme(const QString& reference)
{
    for (qsizetype i = 0; i < reference.size(); ++i) {
        const QChar c = reference.at(i);
        // A colon at index 0 means no scheme, and any '/' or other character before the colon ends
        // the search, so "a/b:c" stays a relative path.
        if (c == QLatin1Char(':')) return i > 0;
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!letter && (i == 0 || !other)) return false;
    }
    return false;
}

} // namespace

void EpubArchive::ZipCloser::operator()(zip* archive) const
{
    zip_discard(archive);
}

EpubArchive::EpubArchive(const QString& path, const EpubLimits& limits)
    : m_limits(limits)
{
    const QFileInfo info(path);
    if (!info.isFile() || !QFile(path).open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("打开 %1 失败").arg(path));
    }
    int error = 0;
    m_zip.reset(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error));
    if (!m_zip) throw EpubDamaged();

    const zip_int64_t count = zip_get_num_entries(m_zip.get(), 0);
    if (count <= 0) throw EpubDamaged();
    if (count > m_limits.maxEntries) throw EpubOversized();

    // The whole central directory is judged before any entry is inflated:
    // the declared total, each entry's expansion, and the archive's.
    qint64 total = 0;
    for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_zip.get(), index, 0, &stat) != 0) throw EpubDamaged();
        if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE) || !(stat.valid & ZIP_STAT_NAME)) {
            throw EpubDamaged();
        }
        // Checked before the cast to qint64 so a huge unsigned size cannot turn negative and slip
        // past the running total.
        if (stat.size > zip_uint64_t(m_limits.maxTotalSize)) throw EpubOversized();
        const qint64 size = qint64(stat.size);
        total += size;
        if (total > m_limits.maxTotalSize) throw EpubOversized();
        // E.g. with the defaults a 1 MiB entry compressed to 5 KiB (about 205 to 1) is refused,
        // while a 60 KiB entry, under the 64 KiB floor, is never ratio-checked.
        if (size >= m_limits.ratioFloor && size > qint64(stat.comp_size) * m_limits.maxRatio) throw EpubOversized();

        const QString name = QString::fromUtf8(stat.name);
        // Filtered entries still count toward the size and ratio totals above; of a duplicated
        // name only the first entry is kept.
        if (!isSafeEntryName(name) || isSymbolicLinkEntry(m_zip.get(), index)) continue;
        if (!m_entries.contains(name)) {
            m_entries.insert(name, index);
            m_sizes.insert(index, size);
        }
    }
    // Many small entries, each under the per-entry floor, add up the same way.
    if (total >= m_limits.ratioFloor && total > info.size() * m_limits.maxRatio) throw EpubOversized();
}

EpubArchive::~EpubArchive() = default;

bool EpubArchive::contains(const QString& name) const
{
    return m_entries.contains(name);
}

std::optional<QByteArray> EpubArchive::read(const QString& name)
{
    const auto found = m_entries.constFind(name);
    if (found == m_entries.cend()) return std::nullopt;
    const zip_uint64_t index = found.value();
    const qint64 declared = m_sizes.value(index);
    // m_bytesRead spends the total across reads, so reading the same entry again uses it up too.
    if (declared > m_limits.maxEntryRead || m_bytesRead + declared > m_limits.maxTotalSize) return std::nullopt;

    zip_file_t* file = zip_fopen_index(m_zip.get(), index, 0);
    if (!file) return std::nullopt;
    // The declared size is the most this read will ever hold, whatever the
    // compressed stream would inflate to.
    QByteArray bytes(declared, Qt::Uninitialized);
    qint64 done = 0;
    bool failed = false;
    while (done < declared) {
        // Only what remains of the declared size is requested; an error or an early end of stream
        // leaves done short and the read fails without being counted.
        const zip_int64_t got = zip_fread(file, bytes.data() + done, zip_uint64_t(declared - done));
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) break;
        done += got;
    }
    zip_fclose(file);
    if (failed || done != declared) return std::nullopt;
    m_bytesRead += declared;
    return bytes;
}

QString EpubArchive::resolve(const QString& base, const QString& href, QString* fragment)
{
    QString reference = href.trimmed();
    QString fragmentPart;
    const qsizetype hash = reference.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        // The fragment is cut off before the query, so a '?' after '#' stays in the fragment.
        fragmentPart = QUrl::fromPercentEncoding(reference.mid(hash + 1).toUtf8());
        reference.truncate(hash);
    }
    const qsizetype query = reference.indexOf(QLatin1Char('?'));
    if (query >= 0) reference.truncate(query);
    if (fragment) *fragment = fragmentPart;

    // Another scheme (http:, mailto:, data:) is no entry of the archive.
    if (hasUrlScheme(reference)) return {};
    // Decoding comes after the scheme check, so a leading slash or backslash written as "%2F" or
    // "%5C" is caught by the next test.
    reference = QUrl::fromPercentEncoding(reference.toUtf8());
    if (reference.startsWith(QLatin1Char('/')) || reference.contains(QLatin1Char('\\'))) return {};
    if (reference.isEmpty()) {
        // A bare fragment points into the base document itself.
        return hash >= 0 ? base : QString();
    }

    // E.g. base "OEBPS/Text/ch1.xhtml" and href "../Images/a%20b.png#x" give "OEBPS/Images/a
    // b.png" with fragment "x".
    QStringList parts = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) parts.removeLast();   // the base's own file name
    for (const QString& segment : reference.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".")) continue;
        if (segment == QLatin1String("..")) {
            if (parts.isEmpty()) return {};   // above the archive's root
            parts.removeLast();
            continue;
        }
        parts.append(segment);
    }
    return parts.join(QLatin1Char('/'));
}

} // namespace kelvora
