/*
 * Lists a book's bookmarks in a fixed-size dialog, one row per page, and reads or changes them
 * only through the hooks it was given. The constructor builds the title row, hint, scrolling list
 * and footer, then fills the list once through refresh(). refresh() rebuilds every row from
 * hooks.bookmarks() and hooks.pageCount(). Opening a row accepts the dialog and then calls
 * hooks.open with that page. Deleting a row calls hooks.remove and rebuilds the list, so the rows
 * always show what the hook left.
 */
#include "reading/bookmark_dialog.h"

#include "ui/look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// Builds the auto-raised tool button with an 18 px glyph and a tooltip that serves as both the
// close button and each row's delete button.
QToolButton* smallIcon(QWidget* parent, char16_t glyph, const QString& tip, QColor color)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(look::icon(glyph, color, 18));
    button->setToolTip(tip);
    return button;
}

} // namespace

BookmarkDialog::BookmarkDialog(Hooks hooks, QWidget* parent) : QDialog(parent), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("bookmark-dialog"));
    setWindowTitle(QStringLiteral("我的书签"));
    setFixedSize(390, 430);
    look::applyTo(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 16, 14);
    auto* top = new QHBoxLayout;
    auto* title = look::plainLabel(QStringLiteral("我的书签"), this);
    QFont font = look::bodyFont();
    font.setPixelSize(17);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    auto* close = smallIcon(this, look::glyph::close, QStringLiteral("关闭书签"), QColor::fromRgba(look::seedColor));
    close->setObjectName(QStringLiteral("bookmark-dialog-close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    top->addWidget(title, 1);
    top->addWidget(close);
    column->addLayout(top);
    auto* hint = look::plainLabel(QStringLiteral("点击页码，回到标记的位置"), this);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(look::mutedColour().name()));
    column->addWidget(hint);
    auto* scroll = new QScrollArea(this);
    // widgetResizable lets the list host follow the scroll area's width. The host holds m_list,
    // which refresh() fills.
    scroll->setWidgetResizable(true);
    auto* listHost = new QWidget(scroll);
    m_list = new QVBoxLayout(listHost);
    m_list->setContentsMargins(0, 6, 0, 6);
    m_list->setSpacing(2);
    scroll->setWidget(listHost);
    column->addWidget(scroll, 1);
    auto* footer = look::plainLabel(QStringLiteral("仅保存在本机 · Kelvora v0.7"), this);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(look::mutedColour().name()));
    column->addWidget(footer);
    // Runs last, after m_list exists.
    refresh();
}

void BookmarkDialog::refresh()
{
    // Removes every item, the stretches included. Widgets are deleted later because refresh() runs
    // from a delete button's clicked handler inside the very row being removed.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const QList<qint64> pages = m_hooks.bookmarks();
    // With no bookmarks, a centred hint sits between two stretches in place of the rows.
    if (pages.isEmpty()) {
        auto* empty = look::plainLabel(QStringLiteral("还没有书签\n点击阅读器上的书签图标保存当前页"), m_list->parentWidget());
        empty->setObjectName(QStringLiteral("bookmarks-empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(look::mutedColour().name()));
        m_list->addStretch();
        m_list->addWidget(empty);
        m_list->addStretch();
        return;
    }
    // The page count is read once for all rows. A bookmark past it, for example page 120 in a
    // 100-page book, gets a second line and a disabled button. With a count of 0, every row is
    // disabled.
    const int count = m_hooks.pageCount();
    for (const qint64 page : pages) {
        auto* row = new QWidget(m_list->parentWidget());
        row->setObjectName(QStringLiteral("bookmark-%1").arg(page));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 2, 0, 2);
        auto* open = new QPushButton(look::icon(look::glyph::bookmark, QColor::fromRgba(look::seedColor), 18), QString(), row);
        open->setObjectName(QStringLiteral("open-bookmark-%1").arg(page));
        open->setFlat(true);
        // Never the dialog's default button: its dark fill would swallow the
        // bookmark icon drawn in the same colour. The row in focus is tinted.
        open->setAutoDefault(false);
        open->setDefault(false);
        open->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px; border: none; }"
                                           "QPushButton:hover, QPushButton:focus { background: %1; border-radius: 8px; }")
                                .arg(look::cssColour(look::scheme().surfaceVariant)));
        const bool beyond = page > count;
        open->setText(beyond ? QStringLiteral("第 %1 页\n超出当前书籍页数").arg(page) : QStringLiteral("第 %1 页").arg(page));
        open->setEnabled(!beyond);
        connect(open, &QPushButton::clicked, this, [this, page] {
            // accept() runs before the hook, so the dialog is already closed when the reader
            // jumps.
            accept();
            // The open hook takes an int, so the page is narrowed here, while remove gets the
            // qint64 as stored.
            m_hooks.open(static_cast<int>(page));
        });
        auto* remove = smallIcon(row, look::glyph::deleteOutline, QStringLiteral("删除第 %1 页书签").arg(page), look::mutedColour());
        remove->setObjectName(QStringLiteral("delete-bookmark-%1").arg(page));
        connect(remove, &QToolButton::clicked, this, [this, page] {
            m_hooks.remove(page);
            // Rebuilt from the hook's list rather than by dropping the one row, so the display
            // matches whatever remove actually kept.
            refresh();
        });
        layout->addWidget(open, 1);
        layout->addWidget(remove);
        m_list->addWidget(row);
    }
    // The trailing stretch keeps a short list packed at the top.
    m_list->addStretch();
}

} // namespace kelvora
