#pragma once

#include "core/errors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kelvora {

// Reading an EPUB (2 or 3) into chapters of text and Markdown. EPUB files
// come from anywhere: the archive is checked as a whole before anything is
// inflated, entries are read into memory only (never extracted to disk),
// each read is capped, and XML that declares entities is never parsed.

namespace epubMessages {
inline const QString damaged = QStringLiteral("无法读取此 EPUB：文件已损坏或不是 EPUB。");
inline const QString drmProtected = QStringLiteral("此 EPUB 受版权保护（DRM），无法导入。");
inline const QString oversized = QStringLiteral("无法读取此 EPUB：解压后的内容大得异常，可能是恶意构造的文件。");
} // namespace epubMessages

// Not a zip, no container, no package document, an empty spine, or no
// spine item that could be read.
class EpubDamaged : public UserError {
public:
    EpubDamaged() : UserError(epubMessages::damaged) {}
};

// Content documents encrypted by a rights-management scheme. Obfuscated
// fonts alone are accepted.
class EpubProtected : public UserError {
public:
    EpubProtected() : UserError(epubMessages::drmProtected) {}
};

// A zip bomb: too much declared expansion, in total or for one entry.
class EpubOversized : public UserError {
public:
    EpubOversized() : UserError(epubMessages::oversized) {}
};

struct EpubLimits {
    qint64 maxTotalSize = qint64(2) << 30;      // declared uncompressed bytes of all entries
    qint64 maxEntryRead = qint64(64) << 20;     // bytes read from one entry into memory
    qint64 maxRatio = 100;                      // uncompressed : compressed, per entry and for the archive
    qint64 ratioFloor = qint64(64) << 10;       // entries (and archives) smaller than this skip the ratio rule
    qint64 maxEntries = 100000;                 // central directory entries
};

struct EpubReadOptions {
    EpubLimits limits;
    // Asked before each chapter; once it says no, reading stops and the
    // chapters read so far are returned with `complete` false.
    std::function<bool()> stillWanted;
};

struct EpubMetadata {
    QString title;
    QStringList creators;
    QString publisher;
    QString date;
    QString language;
    QString identifier;   // the package's unique identifier, else the first dc:identifier
};

struct EpubChapter {
    QString title;        // navigation document, else NCX, else first heading, else "第 N 章"
    QString text;         // plain text: one line per paragraph, heading, list item, table row
    QString markdown;     // "# title", then the chapter's blocks
    QStringList images;   // archive entry names of the images it shows, existing ones only
    QString href;         // archive entry name of its content document
};

struct EpubTocEntry {
    QString title;
    int chapter = -1;     // index into EpubBook::chapters
    QString fragment;     // the part after "#", percent-decoded; empty for the chapter's start
    int depth = 0;        // 0 for top-level entries
};

struct EpubBook {
    int version = 0;                // 2 or 3, from the package document
    EpubMetadata metadata;
    QList<EpubChapter> chapters;    // spine order; missing or unreadable items left out
    QList<EpubTocEntry> toc;        // entries pointing at a chapter read, in document order
    int skippedChapters = 0;        // spine items missing or unreadable
    bool complete = true;           // false when `stillWanted` stopped the reading

    // Every chapter's Markdown in spine order: what is uploaded to the
    // knowledge base.
    QString bookMarkdown() const;
    // Characters of text that are not white space (code points).
    qint64 characterCount() const;
};

// Blocking: call on a worker. Throws EpubDamaged, EpubProtected or
// EpubOversized (all UserError) as described above; FileSystemError when
// the file cannot be opened at all.
EpubBook readEpub(const QString& path, const EpubReadOptions& options = {});

// What the upload preview shows of an EPUB. Reading the text is quick (no
// image is inflated), so this reads the book and summarises it.
struct EpubSummary {
    EpubMetadata metadata;
    int chapterCount = 0;
    qint64 characterCount = 0;
    int skippedChapters = 0;
};
EpubSummary inspectEpub(const QString& path, const EpubReadOptions& options = {});

} // namespace kelvora
