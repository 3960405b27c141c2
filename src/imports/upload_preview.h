#pragma once

#include "imports/import_controller.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace kelvora {

class CostLedger;

// What will happen to one picked file, learnt before anything is copied or
// sent: its size, its pages (PDF), chapters (EPUB) or characters (UTF-8
// text, EPUB), and why it will be skipped, if it will.
struct UploadPreview {
    static inline const QString unreadable = QStringLiteral("文件无法读取，将跳过");
    static inline const QString unsupported = QStringLiteral("格式不支持，将跳过");
    static inline const QString wrongSize = QStringLiteral("文件须在 1 字节至 150 MB 之间，将跳过");
    static inline const QString duplicate = QStringLiteral("已有相同文件，将跳过");
    static inline const QString unknownEmbedding = QStringLiteral("向量化金额待解析后核实");

    QString path;
    QString name;
    qint64 size = 0;
    std::optional<qint64> pages;
    std::optional<qint64> characters;
    // An EPUB's chapters that could be read, and those that could not (left
    // out of the book's text).
    std::optional<qint64> chapters;
    int skippedChapters = 0;
    // A scanned PDF: the pages to recognise on this computer, and the
    // minutes that will take at this computer's rate.
    std::optional<qint64> scannedPages;
    int recognitionMinutes = 0;
    std::optional<QString> skipReason;
    // The SHA-256 of the content, with the size and modification time the
    // file had when it was taken; empty when it was not computed.
    QString digest;
    qint64 modifiedMs = 0;

    bool addable() const { return !skipReason.has_value(); }
    // The embedding range in yuan: 0.25 to 2 tokens per character at 0.5
    // yuan per million tokens. None without a character count.
    std::optional<double> lowerBound() const;
    std::optional<double> upperBound() const;
    // The skip reason, or the embedding reference range, or why it is unknown.
    QString estimate() const;
    // "有 N 章无法读取，将跳过" for an EPUB with unreadable chapters; else empty.
    QString skippedChaptersNote() const;
    // "扫描版 PDF：将在本机识别文字，约需 N 分钟" for a scanned PDF; else empty.
    QString scanNote() const;
};

// The numbers of a batch that the cost confirmation shows.
struct UploadBatch {
    int addable = 0;          // N
    int uncounted = 0;        // addable previews without a character count
    double knownTotal = 0;    // sum of the upper bounds of the counted addable previews
    bool allUnknown() const { return uncounted == addable; }
};
UploadBatch summarize(const QList<UploadPreview>& previews);

// The digests of the addable previews, for the add that follows them.
EarlierDigests earlierDigests(const QList<UploadPreview>& previews);

// Examines the picked paths one after another without changing anything;
// one preview per path, in order. Heavy reads (digests, PDF pages, text
// counts) run on a worker. Never fails: a file's problem becomes its skip
// reason or leaves its count unknown.
QCoro::Task<QList<UploadPreview>> inspectUploads(QStringList paths, const ImportController& controller);

// For the worker, and for tests: the page count of a PDF opened without a
// password (none when PDFium cannot open it), and the number of code points
// of a file read as UTF-8 (none when it is not valid UTF-8). A UTF-8
// byte-order mark at the start is a mark, not a character.
std::optional<qint64> pdfPageCount(const QString& path);
std::optional<qint64> utf8Characters(const QString& path);

// The counts of an EPUB and, when it cannot be added (damaged, protected by
// DRM, a zip bomb), the reason as its reader words it. Blocking.
struct EpubCounts {
    std::optional<qint64> chapters;
    std::optional<qint64> characters;
    int skippedChapters = 0;
    std::optional<QString> refusal;
};
EpubCounts epubCounts(const QString& path);

} // namespace kelvora
