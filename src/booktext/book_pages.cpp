/*
 * Opens a book's local file on a worker thread: an existence check and an optional SHA-256 check
 * come first, then a PDF yields no pages and a text book is decoded as UTF-8 and cut into
 * fixed-length pages by split.
 */
#include "booktext/book_pages.h"

#include "core/file_names.h"
#include "core/digests.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"

#include <QStringDecoder>

namespace kelvora::bookPages {
namespace {

QStringList loadOnWorker(QString path, QString contentHash)
{
    if (!files::exists(path)) throw UserError(missingFile);
    if (!contentHash.isEmpty() && sha256HexOfFile(path) != contentHash) throw UserError(otherVersion);
    if (fileNames::isPdf(path)) return {};
    const QByteArray bytes = files::readAll(path);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) throw UserError(unreadable);
    return split(text);
}

} // namespace

QStringList split(const QString& text)
{
    if (text.isEmpty()) return {emptyBook};
    QStringList pages;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = std::min(start + pageLength, text.size());
        // Stepping back one unit keeps a surrogate pair whole; e.g. with 2500 units, a high
        // surrogate at index 2499 ends the first page at 2499 and starts the next page with it.
        if (end < text.size() && text.at(end - 1).isHighSurrogate()) --end;
        pages.append(text.mid(start, end - start));
        start = end;
    }
    return pages;
}

QCoro::Task<QStringList> load(QString path, QString contentHash)
{
    co_return co_await onWorker(nullptr, &loadOnWorker, std::move(path), std::move(contentHash));
}

} // namespace kelvora::bookPages
