// The settings pane's list of books: whether each local file is there, and
// relinking a book to a file the user picks.
#include "settings/settings_pane.h"

#include "ui/look.h"
#include "ui/soft_button.h"
#include "core/errors.h"
#include "core/worker.h"
#include "storage/app_store.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvora {
namespace {

constexpr char16_t documentGlyph = 0xE873;   // Material "description"

// Runs on a worker because QFileInfo touches the disk. It returns one flag per path, in the same
// order. An empty path counts as missing without asking the disk.
QList<bool> filesPresent(QList<QString> paths)
{
    QList<bool> present;
    present.reserve(paths.size());
    for (const QString& path : paths) present.append(!path.isEmpty() && QFileInfo(path).isFile());
    return present;
}

} // namespace

// Each render() bumps m_fileCheck, and only the answer to the latest check is drawn. If
// generations 4 and 5 are both running and 4 finishes last, m_fileCheck is already 5, so 4 is
// dropped. An answer that arrives after the pane is gone is dropped too.
QCoro::Task<void> SettingsPane::checkFiles(QPointer<SettingsPane> pane, QList<QString> paths, int generation)
{
    const QList<bool> present = co_await onWorker(nullptr, &filesPresent, std::move(paths));
    if (!pane || pane->m_fileCheck != generation) co_return;
    pane->m_filesDrawn = generation;
    pane->renderBooks(present);
}

void SettingsPane::renderBooks(const QList<bool>& present)
{
    // Every render of the pane asks the disk again; the rows are rebuilt only
    // when something they show has changed.
    QStringList shown;
    // Books and flags are paired by index, which holds because render() collects paths in
    // m_store.books order. Bounding by both sizes draws only the books that have an answer if the
    // list changed meanwhile.
    for (int i = 0; i < m_store.books.size() && i < present.size(); ++i) {
        const Book& book = m_store.books[i];
        // Each row's shown values are joined with the 0x1F control character, so neighbouring
        // fields cannot run together: "a" + "bc" and "ab" + "c" stay different.
        shown.append(QStringList{book.id, book.title, book.path, QString::number(book.color), present[i] ? QStringLiteral("1") : QStringLiteral("0")}
                         .join(QChar(0x1F)));
    }
    // The count check also rebuilds the rows when the layout no longer holds one row per entry,
    // even if the strings match.
    if (shown == m_rowsDrawn && m_bookRows->count() == shown.size()) return;
    m_rowsDrawn = shown;
    // takeAt(0) returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = m_bookRows->takeAt(0)) {
        // Deleted later (its button may be the one being clicked), gone from view and look-ups now.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setObjectName(QString());
            old->deleteLater();
        }
        // Deletes only the layout item; the widget is handled above.
        delete item;
    }
    QWidget* host = m_bookRows->parentWidget();
    for (int i = 0; i < m_store.books.size() && i < present.size(); ++i) {
        const Book& book = m_store.books[i];
        auto* row = new QWidget(host);
        // The object names carry the book id, so each row and its relink button can be found by
        // book.
        row->setObjectName(QStringLiteral("book-file-") + book.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(10);
        auto* icon = new QLabel(row);
        icon->setPixmap(look::icon(documentGlyph, QColor::fromRgba(static_cast<QRgb>(book.color)), 22).pixmap(22, 22));
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = look::plainLabel(book.title, row);
        title->setObjectName(QStringLiteral("book-file-title"));
        QFont titleFont = look::bodyFont();
        titleFont.setWeight(QFont::DemiBold);
        title->setFont(titleFont);
        title->setWordWrap(true);
        auto* path = look::plainLabel(book.path, row);
        path->setObjectName(QStringLiteral("book-file-path"));
        path->setWordWrap(true);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        path->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::mutedColour().name()));
        auto* state = look::plainLabel(present[i] ? QStringLiteral("本地文件可用") : QStringLiteral("本地文件未找到"), row);
        state->setObjectName(QStringLiteral("book-file-state"));
        state->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;")
                                 .arg(present[i] ? look::mutedColour().name() : look::cssColour(look::scheme().error)));
        texts->addWidget(title);
        texts->addWidget(path);
        texts->addWidget(state);
        line->addLayout(texts, 1);
        auto* relinkButton = new SoftButton(QStringLiteral("重新关联"), std::nullopt, false, row);
        relinkButton->setObjectName(QStringLiteral("relink-") + book.id);
        // The id is copied into the lambda, because `book` refers into m_store.books, which can
        // change before the button is clicked.
        const QString id = book.id;
        relinkButton->setAction([this, id] { relink(id); });
        line->addWidget(relinkButton, 0, Qt::AlignVCenter);
        m_bookRows->addWidget(row);
    }
}

// The file dialog is modal, so the pane can be destroyed while it is open; the QPointer catches
// that. An empty path means the user cancelled.
void SettingsPane::relink(const QString& bookId)
{
    const QPointer<SettingsPane> alive(this);
    const QString path = m_dialogs.openFile(this, QStringLiteral("书籍 (*.pdf *.txt *.md *.epub)"));
    if (!alive || path.isEmpty()) return;
    runRelink(this, bookId, path);
}

// Finds the book by id, copies the picked file into the book folder against the book's content
// hash, then points the book at the copy and saves the store. If the book is missing at the start,
// it ends without any status.
QCoro::Task<void> SettingsPane::runRelink(QPointer<SettingsPane> pane, QString bookId, QString path)
{
    AppStore& store = pane->m_store;
    std::optional<Book> book;
    for (const Book& shelved : store.books) {
        if (shelved.id == bookId) book = shelved;
    }
    if (!book) co_return;
    QString status;
    try {
        const QString expected = book->contentHash();
        const QString copy = co_await store.bookFiles.retain(std::move(path), expected);
        // The profile lives as long as the screen that shows it: with the
        // pane gone (signed out meanwhile) it may be gone too. The copy stays
        // in the book folder, where relinking again finds it.
        if (!pane) co_return;
        qsizetype at = -1;
        // The index is looked up again after the await, because the list may have been reordered
        // or shortened during the copy.
        for (qsizetype i = 0; i < store.books.size(); ++i) {
            if (store.books[i].id == bookId) at = i;
        }
        if (at < 0) co_return;   // deleted meanwhile: nothing to relink
        const Book previous = store.books[at];
        store.books[at] = previous.withPath(copy);
        try {
            co_await store.save();
        } catch (...) {
            if (!pane) co_return;
            for (Book& shelved : store.books) {
                if (shelved.id == bookId) shelved = previous;
            }
            throw;
        }
        status = QStringLiteral("原书已保存在本地书库。");
    } catch (const UserError& e) {
        status = e.text();
    } catch (...) {
        status = relinkFallback;
    }
    if (!pane) co_return;
    // The status is shown on success and on failure alike, and the changed hook runs in both
    // cases.
    pane->setStatus(status);
    if (pane && pane->m_hooks.changed) pane->m_hooks.changed();
}

} // namespace kelvora
