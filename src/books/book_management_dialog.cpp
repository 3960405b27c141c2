/*
 * One dialog for either renaming or deleting a book, chosen by `remove` at construction. A delete
 * shows the title, a note on what will go and a notes checkbox. A rename shows a name field
 * prefilled with the current title. Both share an error line, a busy line and cancel/submit
 * buttons whose actions render() removes while busy(). startAction() takes the book id, the mode
 * and the typed name and passes them to the static run(), which calls BookManager::remove or
 * rename.
 */
#include "books/book_management_dialog.h"

#include "core/title_marks.h"
#include "books/book_manager.h"
#include "ui/look.h"
#include "ui/soft_button.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

namespace kelvora {
namespace {

constexpr char16_t pencilGlyph = 0xE3C9;   // Material "edit"

} // namespace

BookManagementDialog::BookManagementDialog(Book book, bool remove, BookManager& manager, QWidget* parent)
    : ActionDialog(fallbackError, parent), m_book(std::move(book)), m_remove(remove), m_manager(manager)
{
    // The object name, heading, glyph, glyph colour and submit label all depend on the mode.
    setObjectName(remove ? QStringLiteral("delete-book-dialog") : QStringLiteral("rename-book-dialog"));
    const QString heading = remove ? QStringLiteral("删除这本书？") : QStringLiteral("给书籍换个名字");
    const QColor glyphColour = QColor::fromRgba(remove ? look::dangerColor : look::seedColor);
    QVBoxLayout* column = buildFrame(heading, QStringLiteral("manage-heading"), remove ? look::glyph::deleteOutline : pencilGlyph,
                                     glyphColour);

    if (remove) {
        auto* title = look::plainLabel(titleInMarks(m_book.title), this);
        title->setObjectName(QStringLiteral("manage-title"));
        title->setWordWrap(true);
        QFont titleFont = look::bodyFont();
        titleFont.setWeight(QFont::DemiBold);
        title->setFont(titleFont);
        column->addWidget(title);
        auto* text = look::plainLabel(this);
        text->setObjectName(QStringLiteral("manage-text"));
        text->setWordWrap(true);
        text->setText(QStringLiteral("将删除书架记录、涉及这本书的整条历史问答、解析记录，以及百炼中的源文件。云端引用该文件的索引也会失效。"
                                               "\n\n本地原始文件会保留。删除后如需继续问答，需要重新添加。"));
        column->addWidget(text);
        // The checkbox exists only in delete mode; m_name stays null there, and in rename mode the
        // reverse holds.
        m_deleteNotes = new QCheckBox(QStringLiteral("同时删除这本书的笔记和摘录"), this);
        m_deleteNotes->setObjectName(QStringLiteral("delete-notes"));
        m_deleteNotes->setToolTip(QStringLiteral("不勾选时笔记会保留，重新添加同一文件后仍可看到。"));
        column->addWidget(m_deleteNotes);
    } else {
        auto* text = look::plainLabel(QStringLiteral("书架与历史出处会同步更新，本地文件名保持不变。"), this);
        text->setObjectName(QStringLiteral("manage-text"));
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(look::mutedColour().name()));
        column->addWidget(text);
        m_name = new QLineEdit(m_book.title, this);
        m_name->setObjectName(QStringLiteral("book-name"));
        m_name->setPlaceholderText(QStringLiteral("书籍名称"));
        // The 80-character cap matches BookManager's title limit, although the manager trims first
        // and rejects a name that is left empty.
        m_name->setMaxLength(80);
        m_name->setMinimumHeight(36);
        m_name->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border-radius: 8px; padding: 6px 10px; }")
                                  .arg(look::cssColour(look::scheme().surfaceVariant)));
        // Return in the name field submits, just like the save button.
        connect(m_name, &QLineEdit::returnPressed, this, &BookManagementDialog::submit);
        column->addWidget(m_name);
        m_name->setFocus();
    }

    m_errorLine = look::plainLabel(this);
    m_errorLine->setObjectName(QStringLiteral("manage-error"));
    m_errorLine->setWordWrap(true);
    m_errorLine->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().error)));
    column->addWidget(m_errorLine);
    m_busyLine = look::plainLabel(QStringLiteral("正在处理，请稍候…"), this);
    m_busyLine->setObjectName(QStringLiteral("manage-busy"));
    m_busyLine->setStyleSheet(QStringLiteral("color: %1;").arg(look::mutedColour().name()));
    column->addWidget(m_busyLine);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new SoftButton(QStringLiteral("取消"), std::nullopt, false, this);
    m_cancel->setObjectName(QStringLiteral("manage-cancel"));
    m_submit = new SoftButton(remove ? QStringLiteral("确认删除") : QStringLiteral("保存名称"), std::nullopt, true, this);
    m_submit->setObjectName(QStringLiteral("manage-submit"));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    column->addLayout(buttons);
    // Runs once so the error and busy lines and the button actions match the starting state.
    render();
}

void BookManagementDialog::render()
{
    m_errorLine->setText(error());
    m_errorLine->setVisible(!error().isEmpty());
    m_busyLine->setVisible(busy());
    // m_name is null in delete mode, hence the check.
    if (m_name) m_name->setEnabled(!busy());
    m_cancel->setAction(busy() ? std::function<void()>() : [this] { reject(); });
    m_submit->setAction(busy() ? std::function<void()>() : [this] { submit(); });
}

// In rename mode there is no checkbox, so this is false. run() does not take this flag; it is only
// read through this accessor.
bool BookManagementDialog::deleteNotes() const { return m_deleteNotes != nullptr && m_deleteNotes->isChecked(); }

QCoro::Task<void> BookManagementDialog::startAction()
{
    // In delete mode an empty title is passed, and run() does not use it.
    return run(&m_manager, m_book.id, m_remove, m_name ? m_name->text() : QString());
}

// Static, with parameters taken by value, so the coroutine frame owns them and does not depend on
// the dialog staying alive.
QCoro::Task<void> BookManagementDialog::run(BookManager* manager, QString id, bool remove, QString title)
{
    if (remove) {
        co_await manager->remove(std::move(id));
    } else {
        co_await manager->rename(std::move(id), std::move(title));
    }
}

} // namespace kelvora
