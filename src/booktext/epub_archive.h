#pragma once

#include "booktext/epub_book.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

struct zip;

namespace kelvora {

// An EPUB's zip archive, read entry by entry into memory through libzip:
// its C API gives every entry's sizes from the central directory and
// inflates in streamed reads, so the limits are enforced before a byte is
// inflated and each read stops at its cap.
class EpubArchive {
public:
    // Opens the archive and checks its central directory: EpubDamaged when
    // it is no zip, EpubOversized when the declared sizes break `limits`.
    EpubArchive(const QString& path, const EpubLimits& limits);
    ~EpubArchive();
    EpubArchive(const EpubArchive&) = delete;
    EpubArchive& operator=(const EpubArchive&) = delete;

    // Whether an entry of that exact name may be read. Names with "..",
    // ".", empty segments, a leading "/", a drive letter or a backslash,
    // directories and symbolic links are never offered.
    bool contains(const QString& name) const;

    // The entry's bytes, or nothing when it is missing, unreadable, larger
    // than the per-entry cap, or would take the archive past its total.
    // Never reads more than the declared size.
    std::optional<QByteArray> read(const QString& name);

    // `href` (percent-encoded, possibly with a fragment) resolved against
    // the folder of entry `base`; empty when it leaves the archive's root,
    // is absolute or names another scheme. `fragment`, when given, receives
    // the decoded part after "#".
    static QString resolve(const QString& base, const QString& href, QString* fragment = nullptr);

private:
    struct ZipCloser {
        void operator()(zip* archive) const;
    };
    std::unique_ptr<zip, ZipCloser> m_zip;
    EpubLimits m_limits;
    QHash<QString, quint64> m_entries;     // readable names → index
    QHash<quint64, qint64> m_sizes;        // index → declared uncompressed size
    qint64 m_bytesRead = 0;
};

} // namespace kelvora
