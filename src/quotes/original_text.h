#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace kelvora {

// A text book's local original, read for checking a quote against it.
inline const QString textDiffersText = QStringLiteral("本地文件与入库原书不一致，请关联原文件。");
inline const QString textTooLargeText = QStringLiteral("原文超过 10 MB，请使用本地文本编辑器打开原文件。");
inline constexpr qint64 largestOriginalText = 10485760;

// The file's text after proving it is the indexed one: its SHA-256 must
// equal `fingerprint` (when not empty), it may hold at most 10 MiB and must be
// valid UTF-8. The file is read once; digest, size check and decoding run on
// a worker.
// Throws UserError with the texts above; FileSystemError or FormatError for
// a missing, unreadable or malformed file.
QCoro::Task<QString> readOriginalText(QString path, QString fingerprint);

// The part of a text shown around a quote, and where the quote is in it.
struct TextExcerpt {
    static constexpr qsizetype before = 300;
    static constexpr qsizetype length = 15000;

    bool verbatim = false;     // the quote occurs as it is
    bool matched = false;      // the quote's comparison form occurs in the text's
    qsizetype start = 0;       // excerpt [start, end) of the text, in UTF-16 code units
    qsizetype end = 0;
    qsizetype markStart = -1;  // the found passage inside the excerpt, relative to start; -1 when not in it
    qsizetype markLength = 0;

    bool continues(const QString& text) const { return end < text.size(); }
};

TextExcerpt excerptFor(const QString& text, const QString& quote);

} // namespace kelvora
