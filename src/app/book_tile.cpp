/*
 * Builds one clickable shelf row for a book. It has a coloured spine with the title's character, a
 * title of at most two lines, an open button, a selection mark and an actions menu. The selected
 * and asking states are fixed when the tile is built, so showing a change needs a new tile. Each
 * callback in Actions is optional and runs only when set. While a question is running (asking),
 * clicks no longer toggle selection and the menu is disabled. The open button stays usable.
 */
#include "app/book_tile.h"

#include "app/answer_text.h"
#include "app/look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora {

BookTile::BookTile(const Book& book, bool selected, bool asking, Actions actions, QWidget* parent)
    : QFrame(parent), m_actions(std::move(actions)), m_asking(asking)
{
    // The id-based object name lets the style sheet's #id selector style only this frame, not its
    // child widgets.
    setObjectName(QStringLiteral("book-") + book.id);
    setProperty("selected", selected);
    // The pointer cursor appears only when a click would toggle selection.
    setCursor(asking ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setStyleSheet(selected ? QStringLiteral("#%1 { background: white; border: 1px solid #B9D3C4; border-radius: 10px; }")
                                 .arg(objectName())
                           : QStringLiteral("#%1 { background: transparent; border: 1px solid transparent; }").arg(objectName()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 7, 6, 7);
    row->setSpacing(9);

    auto* spine = look::plainLabel(spineCharacter(book.title), this);
    spine->setObjectName(QStringLiteral("spine"));
    spine->setFixedSize(33, 45);
    spine->setAlignment(Qt::AlignCenter);
    // book.color is read as ARGB, and HexArgb writes #AARRGGBB, so its alpha carries into the
    // spine.
    spine->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 3px; font-weight: 600;")
                             .arg(QColor::fromRgba(static_cast<QRgb>(book.color)).name(QColor::HexArgb)));
    row->addWidget(spine);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = look::plainLabel(book.title, this);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    // Two line heights plus 2 px, so a long title wraps and shows at most two lines.
    title->setMaximumHeight(QFontMetrics(title->font()).lineSpacing() * 2 + 2);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    text->addWidget(title);
    auto* open = new QPushButton(QStringLiteral("打开阅读 ›"), this);
    open->setObjectName(QStringLiteral("open-") + book.id);
    open->setFlat(true);
    open->setCursor(Qt::PointingHandCursor);
    open->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; font-size: 12px; }")
                            .arg(QColor::fromRgba(look::scheme().primary).name()));
    // This button is not disabled while asking, unlike the menu, so a book can still be opened
    // during a question.
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_actions.open) m_actions.open();
    });
    text->addWidget(open, 0, Qt::AlignLeft);
    row->addLayout(text, 1);

    auto* mark = look::plainLabel(this);
    mark->setObjectName(QStringLiteral("selection-mark"));
    const QColor markColour = selected ? QColor::fromRgba(look::seedColor) : QColor(0xB0, 0xB4, 0xB2);
    mark->setPixmap(look::icon(selected ? look::glyph::checkCircle : look::glyph::emptyCircle, markColour, 20).pixmap(20, 20));
    row->addWidget(mark);

    auto* menuButton = new QToolButton(this);
    menuButton->setObjectName(QStringLiteral("manage-") + book.id);
    menuButton->setToolTip(look::plainToolTip(QStringLiteral("管理《") + book.title + QStringLiteral("》")));
    menuButton->setIcon(look::icon(look::glyph::moreHorizontal, QColor::fromRgba(look::seedColor), 18));
    menuButton->setAutoRaise(true);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setStyleSheet(QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
    // Disabling the menu button also blocks rename and delete while a question is under way.
    menuButton->setEnabled(!asking);
    auto* menu = new QMenu(menuButton);
    menu->addAction(QStringLiteral("打开阅读"), this, [this] {
        if (m_actions.open) m_actions.open();
    });
    menu->addAction(QStringLiteral("重命名"), this, [this] {
        if (m_actions.rename) m_actions.rename();
    });
    QAction* remove = menu->addAction(QStringLiteral("删除书籍"), this, [this] {
        if (m_actions.remove) m_actions.remove();
    });
    remove->setProperty("danger", true);
    // The red comes from delete being the last item; adding an item after it would move the
    // colour.
    menu->setStyleSheet(QStringLiteral("QMenu::item:last { color: #BA1B1B; }"));
    menuButton->setMenu(menu);
    row->addWidget(menuButton);
}

// The base handler runs first. Selection toggles only on a left-button release inside the tile, so
// dragging out before release cancels the toggle. Clicks on the buttons are taken by those buttons
// and do not reach here.
void BookTile::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (!m_asking && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_actions.toggle) {
        m_actions.toggle();
    }
}

} // namespace kelvora
