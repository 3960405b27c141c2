#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace kelvora {

// Opening a book's local file for the reader: the checks that come before
// any page is shown, and the paging of a text book.
namespace bookPages {

inline constexpr qsizetype pageLength = 2500;   // UTF-16 code units per text page

inline const QString missingFile = QStringLiteral("找不到本地书籍，请在阅读设置中重新关联原书。");
inline const QString otherVersion = QStringLiteral("本地文件与入库原书不一致，请在阅读设置中重新关联正确版本。");
inline const QString unreadable = QStringLiteral("无法读取原书，请检查文件是否损坏或文字是否为 UTF-8 编码。");
inline const QString emptyBook = QStringLiteral("这本书暂时没有文字内容。");

// Pages of at most pageLength code units; a page never ends between the two
// halves of a surrogate pair. An empty text is one page saying so.
QStringList split(const QString& text);

// Checks that the file exists and, when `contentHash` is not empty, that its
// SHA-256 is that hash (UserError otherwise); then a PDF gives no pages and a
// text book gives its pages (malformed UTF-8 fails). Runs on a worker.
QCoro::Task<QStringList> load(QString path, QString contentHash);

} // namespace bookPages
} // namespace kelvora
