// The preview of picked files before they are added: sizes, duplicates,
// pages and characters, and the embedding estimate.

#include "imports/upload_preview.h"

#include "booktext/epub_book.h"
#include "booktext/scanned_pages.h"
#include "core/file_names.h"
#include "core/digests.h"
#include "core/worker.h"
#include "costs/price_rule.h"
#include "imports/import_controller.h"
#include "storage/app_store.h"

#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvora {
namespace {

// 0.5 yuan per million tokens, 0.25 to 2 tokens per character; multiplied
// before dividing, so that a round count gives a round amount.
constexpr double embeddingYuanPerMillionTokens = 0.5;
constexpr double fewestTokensPerCharacter = 0.25;
constexpr double mostTokensPerCharacter = 2;

// What the first read of a file tells: whether its size could be read, and
// its digest when its type and size allow it to be added.
struct Probe {
    bool readable = false;
    qint64 size = 0;
    qint64 modifiedMs = 0;   // read before the digest: a later change shows
    QString digest;   // empty when not computed
    bool digestFailed = false;
};

Probe probe(QString path, bool typeSupported)
{
    Probe result;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return result;
    result.readable = true;
    result.size = info.size();
    result.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    if (!typeSupported || result.size < 1 || result.size > ImportController::largestFile) return result;
    try {
        result.digest = sha256HexOfFile(path);
    } catch (...) {
        result.digestFailed = true;
    }
    return result;
}

struct Count {
    std::optional<qint64> pages;
    std::optional<qint64> characters;
    EpubCounts epub;
    std::optional<qint64> scannedPages;
    int recognitionMinutes = 0;
};

// Whether a PDF is a scan whose text will be recognised here, and how long
// that will take; nothing when it cannot be told.
void estimateScan(const QString& path, Count& result)
{
    try {
        const ScanEstimate scan = estimateScannedPages(path);
        if (!scan.isScan) return;
        result.scannedPages = scan.pagesToRecognise;
        result.recognitionMinutes = int(std::ceil(scan.pagesToRecognise * secondsPerRecognisedPage() / 60));
    } catch (...) {
        // Told by the page count already.
    }
}

Count count(QString path, QString extension)
{
    Count result;
    if (extension == QLatin1String("pdf")) {
        result.pages = pdfPageCount(path);
        if (result.pages) estimateScan(path, result);
    } else if (extension == QLatin1String("epub")) {
        result.epub = epubCounts(path);
        result.characters = result.epub.characters;
    } else {
        result.characters = utf8Characters(path);
    }
    return result;
}

// A streaming UTF-8 validator that counts code points: every byte that is
// not a continuation byte starts one. Rejects overlong forms, surrogates and
// values above U+10FFFF, as the Unicode standard's table of well-formed
// sequences does.
class Utf8Counter {
public:
    void feed(const unsigned char* p, qsizetype n)
    {
        const unsigned char* end = p + n;
        while (p < end && !m_bad) {
            if (m_need == 0) {
                // Runs of ASCII, eight bytes at a time.
                while (end - p >= 8) {
                    quint64 word;
                    std::memcpy(&word, p, 8);
                    if ((word & 0x8080808080808080ULL) != 0) break;
                    p += 8;
                    m_count += 8;
                }
                if (p == end) break;
                const unsigned char b = *p++;
                ++m_count;
                if (b < 0x80) continue;
                m_low = 0x80;
                m_high = 0xBF;
                if (b >= 0xC2 && b <= 0xDF) {
                    m_need = 1;
                } else if (b >= 0xE0 && b <= 0xEF) {
                    m_need = 2;
                    if (b == 0xE0) m_low = 0xA0;
                    if (b == 0xED) m_high = 0x9F;
                } else if (b >= 0xF0 && b <= 0xF4) {
                    m_need = 3;
                    if (b == 0xF0) m_low = 0x90;
                    if (b == 0xF4) m_high = 0x8F;
                } else {
                    m_bad = true;
                }
            } else {
                const unsigned char b = *p++;
                if (b < m_low || b > m_high) {
                    m_bad = true;
                    break;
                }
                m_low = 0x80;
                m_high = 0xBF;
                --m_need;
            }
        }
    }

    std::optional<qint64> result() const
    {
        if (m_bad || m_need != 0) return std::nullopt;
        return m_count;
    }

private:
    qint64 m_count = 0;
    int m_need = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
    bool m_bad = false;
};

} // namespace

std::optional<double> UploadPreview::lowerBound() const
{
    if (!characters) return std::nullopt;
    return static_cast<double>(*characters) * fewestTokensPerCharacter * embeddingYuanPerMillionTokens / 1000000;
}

std::optional<double> UploadPreview::upperBound() const
{
    if (!characters) return std::nullopt;
    return static_cast<double>(*characters) * mostTokensPerCharacter * embeddingYuanPerMillionTokens / 1000000;
}

QString UploadPreview::estimate() const
{
    if (skipReason) return *skipReason;
    if (!characters) return unknownEmbedding;
    return QStringLiteral("向量化参考 ") + money(lowerBound()) + QStringLiteral("–") + money(upperBound());
}

QString UploadPreview::scanNote() const
{
    if (!scannedPages) return {};
    return QStringLiteral("扫描版 PDF：将在本机识别文字，约需 %1 分钟").arg(std::max(1, recognitionMinutes));
}

QString UploadPreview::skippedChaptersNote() const
{
    if (skippedChapters <= 0) return {};
    return QStringLiteral("有 %1 章无法读取，将跳过").arg(skippedChapters);
}

UploadBatch summarize(const QList<UploadPreview>& previews)
{
    UploadBatch batch;
    for (const UploadPreview& preview : previews) {
        if (!preview.addable()) continue;
        ++batch.addable;
        if (const std::optional<double> upper = preview.upperBound()) {
            batch.knownTotal += *upper;
        } else {
            ++batch.uncounted;
        }
    }
    return batch;
}

EarlierDigests earlierDigests(const QList<UploadPreview>& previews)
{
    EarlierDigests digests;
    for (const UploadPreview& preview : previews) {
        if (preview.addable() && !preview.digest.isEmpty()) {
            digests.insert(preview.path, EarlierDigest{preview.size, preview.modifiedMs, preview.digest});
        }
    }
    return digests;
}

std::optional<qint64> pdfPageCount(const QString& path)
{
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None) return std::nullopt;
    const int pages = document.pageCount();
    document.close();
    if (pages < 1) return std::nullopt;
    return pages;
}

std::optional<qint64> utf8Characters(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    constexpr qint64 chunk = 1 << 20;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    Utf8Counter counter;
    bool first = true;
    for (;;) {
        const qint64 n = file.read(reinterpret_cast<char*>(buffer.get()), chunk);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        qsizetype skip = 0;
        if (first && n >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF) skip = 3;
        first = false;
        counter.feed(buffer.get() + skip, n - skip);
    }
    return counter.result();
}

EpubCounts epubCounts(const QString& path)
{
    EpubCounts counts;
    try {
        const EpubSummary summary = inspectEpub(path);
        counts.chapters = summary.chapterCount;
        counts.characters = summary.characterCount;
        counts.skippedChapters = summary.skippedChapters;
    } catch (const UserError& e) {
        // Damaged, protected or a zip bomb: the add refuses it with this
        // same sentence, so the preview says so at once.
        counts.refusal = e.text();
    }
    return counts;
}

namespace {

// One file, in the order of the checks: size, type, size range, digest,
// duplicates, then pages or characters. `known` gains the file's digest.
QCoro::Task<void> examineListedFile(UploadPreview* preview, QSet<QString>& known, const QStringList& listed)
{
    const QString extension = fileNames::extensionOf(preview->name);
    const bool typeSupported = fileNames::isBookExtension(extension);
    QString probed = preview->path;
    const Probe first = co_await onWorker(nullptr, &probe, probed, typeSupported);
    if (!first.readable) {
        preview->skipReason = UploadPreview::unreadable;
        co_return;
    }
    preview->size = first.size;
    if (!typeSupported) {
        preview->skipReason = UploadPreview::unsupported;
        co_return;
    }
    if (first.size < 1 || first.size > ImportController::largestFile) {
        preview->skipReason = UploadPreview::wrongSize;
        co_return;
    }
    if (first.digestFailed || first.digest.isEmpty()) {
        preview->skipReason = UploadPreview::unreadable;
        co_return;
    }
    const QString& path = preview->path;
    const bool samePath = std::any_of(listed.begin(), listed.end(),
                                      [&path](const QString& p) { return p.compare(path, Qt::CaseInsensitive) == 0; });
    if (samePath || known.contains(first.digest)) {
        preview->skipReason = UploadPreview::duplicate;
        co_return;
    }
    known.insert(first.digest);
    preview->digest = first.digest;
    preview->modifiedMs = first.modifiedMs;
    QString counted = preview->path;
    QString kind = extension;
    const Count counts = co_await onWorker(nullptr, &count, counted, kind);
    if (counts.epub.refusal) {
        preview->skipReason = counts.epub.refusal;
        preview->digest.clear();
        co_return;
    }
    preview->pages = counts.pages;
    preview->characters = counts.characters;
    preview->chapters = counts.epub.chapters;
    preview->skippedChapters = counts.epub.skippedChapters;
    preview->scannedPages = counts.scannedPages;
    preview->recognitionMinutes = counts.recognitionMinutes;
}

} // namespace

QCoro::Task<QList<UploadPreview>> inspectUploads(QStringList paths, const ImportController& controller)
{
    // The store is read before the first wait only: the caller's controller
    // and store may be gone by the time a worker answers.
    const AppStore& store = controller.store();
    const QString baseUrl = store.settings.value(ConnectionSettings::baseUrl);
    const QString indexId = store.settings.value(ConnectionSettings::knowledgeBaseId);
    QSet<QString> known;
    for (const Book& book : store.books) known.insert(book.contentHash());
    for (const auto& task : store.imports) {
        if (task->indexId == indexId && task->baseUrl == baseUrl) known.insert(task->hash);
    }
    known.remove(QString());
    // The paths of the shelf and of the live tasks of this knowledge base
    // now (as the add counts them): a path compared later must be compared
    // with the lists as they were when the preview began, whatever changes
    // meanwhile.
    QStringList listed;
    for (const Book& book : store.books) listed.append(book.path);
    for (const auto& task : store.imports) {
        if (task->stage != QLatin1String("failed") && task->indexId == indexId && task->baseUrl == baseUrl) {
            listed.append(task->path);
        }
    }

    QList<UploadPreview> previews;
    for (const QString& path : paths) {
        UploadPreview preview;
        preview.path = path;
        preview.name = ImportController::pickedName(path);
        try {
            co_await examineListedFile(&preview, known, listed);
        } catch (...) {
            preview.skipReason = UploadPreview::unreadable;
        }
        previews.append(preview);
    }
    co_return previews;
}

} // namespace kelvora
