/*
 * Draws and drives the shelf's book list. BookRowDelegate derives all of a row's geometry from the
 * row rectangle and font through static helpers, so painting, hit testing in BookShelfView and
 * partRect agree on where the spine, title, link, mark and menu are. BookShelfView turns mouse
 * releases and keys into a Part of a row and passes it to use(), which calls the BookRowActions
 * hooks and refuses toggling and the menu while the model reports asking. The title's line count
 * drives vertical centring, so hit testing must pass the same status flag that painting uses, or
 * the link's hit area drifts from where it is drawn.
 */
#include "home/book_shelf_view.h"

#include "core/title_marks.h"
#include "home/book_list_model.h"
#include "ui/look.h"
#include "ui/material_menu.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>

namespace kelvora {
namespace {

// Row geometry in pixels, shared by painting and hit testing, so changing a value moves both
// together.
constexpr int tileMargin = 8;
constexpr int spineWidth = 33;
constexpr int spineHeight = 45;
constexpr int gap = 9;
constexpr int markSize = 20;
constexpr int menuSize = 26;
constexpr int linkPixels = 12;
// The link text is both drawn and measured for its hit rectangle.
const QString openLink = QStringLiteral("打开阅读 ›");

// Overrides whatever alpha the given colour had.
QColor alpha(QRgb rgb, qreal a)
{
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(a);
    return c;
}

QFont linkFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(linkPixels);
    return font;
}

// A book with work under way shows it on the title's second line.
int titleLineCount(const QString& title, const QFont& font, const QRect& row, bool withStatus = false)
{
    // With a status line the title is cut to one line, and the status takes the second, which
    // matches paint.
    if (withStatus) return 2;
    // Measured with the bold title font over the text width, the same call paint makes.
    return static_cast<int>(BookRowDelegate::titleLines(title, BookRowDelegate::titleFont(font),
                                                        BookRowDelegate::textRight(row) - BookRowDelegate::textLeft(row))
                                .size());
}

// Top of the text block (title lines, then the link), centred in the row.
int textTop(const QRect& row, const QFont& font, int lines)
{
    // The block is the title lines times lineSpacing, plus a 2 px gap, plus the link height.
    // Example: spacing 20, link 15 and 2 lines give 57; in a 70 px row the top is 6 px down.
    // max(lines, 1) keeps one line for an empty title.
    const int block = QFontMetrics(BookRowDelegate::titleFont(font)).lineSpacing() * std::max(lines, 1) + 2
        + QFontMetrics(linkFont(font)).height();
    return row.top() + (row.height() - block) / 2;
}

} // namespace

BookRowDelegate::BookRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QFont BookRowDelegate::titleFont(const QFont& font)
{
    QFont bold = font;
    bold.setWeight(QFont::DemiBold);
    return bold;
}

int BookRowDelegate::rowHeight(const QFont& font)
{
    // Always reserves two title lines plus 10 px, and never less than spineHeight + 14 = 59, so
    // the height depends only on the font.
    const int text = QFontMetrics(titleFont(font)).lineSpacing() * 2 + 2 + QFontMetrics(linkFont(font)).height() + 10;
    return std::max(spineHeight + 14, text);
}

QRect BookRowDelegate::spineRect(const QRect& row)
{
    return {row.left() + tileMargin, row.top() + (row.height() - spineHeight) / 2, spineWidth, spineHeight};
}

QRect BookRowDelegate::menuRect(const QRect& row)
{
    // right() is inclusive, hence the +1. For a row spanning x 0..299 the button spans 268..293, 6
    // px inside the edge.
    return {row.right() - 6 - menuSize + 1, row.top() + (row.height() - menuSize) / 2, menuSize, menuSize};
}

QRect BookRowDelegate::markRect(const QRect& row)
{
    // The mark sits 4 px left of the menu: 244..263 in the same example.
    return {menuRect(row).left() - 4 - markSize, row.top() + (row.height() - markSize) / 2, markSize, markSize};
}

// The text starts 50 px from the row's left: margin 8 + spine 33 + gap 9.
int BookRowDelegate::textLeft(const QRect& row) { return spineRect(row).right() + 1 + gap; }

// 235 in the example, giving the title a width of 185 px.
int BookRowDelegate::textRight(const QRect& row) { return markRect(row).left() - gap; }

QRect BookRowDelegate::openRect(const QRect& row, const QFont& font, int titleLines)
{
    const QFontMetrics title(titleFont(font));
    const QFontMetrics link(linkFont(font));
    // The same sums as textTop: the link sits 2 px under the last title line.
    const int top = textTop(row, font, titleLines) + title.lineSpacing() * std::max(titleLines, 1) + 2;
    return {textLeft(row), top, link.horizontalAdvance(openLink) + 2, link.height()};
}

QStringList BookRowDelegate::titleLines(const QString& title, const QFont& font, int width)
{
    QString text = title;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // An empty title or a width of zero or less gives one unchanged line.
    if (text.isEmpty() || width <= 0) return {text};
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    const int restStart = first.textStart() + first.textLength();
    // A second line is laid out only when the first did not take the whole text.
    QTextLine second = restStart < text.size() ? layout.createLine() : QTextLine();
    if (second.isValid()) second.setLineWidth(width);
    layout.endLayout();
    QStringList lines{text.mid(first.textStart(), first.textLength()).trimmed()};
    if (!second.isValid()) return lines;
    const QString rest = text.mid(restStart);
    const bool fits = second.textStart() + second.textLength() >= text.size();
    // When the rest does not fit on the second line, the whole remainder is elided to the width,
    // not just the part laid on that line.
    lines << (fits ? rest.trimmed() : QFontMetrics(font).elidedText(rest.trimmed(), Qt::ElideRight, width));
    return lines;
}

BookRowDelegate::Part BookRowDelegate::partAt(const QRect& row, const QPoint& point, const QFont& font, const QString& title,
                                              bool withStatus)
{
    // The menu is tested first; everything else outside the link, the spine and the mark included,
    // counts as the tile.
    if (menuRect(row).contains(point)) return Part::Menu;
    if (openRect(row, font, titleLineCount(title, font, row, withStatus)).contains(point)) return Part::Open;
    return Part::Tile;
}

QSize BookRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // A fallback width of 200 is used when the option has no width yet; the height comes from
    // rowHeight alone.
    return {option.rect.width() > 0 ? option.rect.width() : 200, rowHeight(option.font)};
}

void BookRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view can be null if the delegate paints elsewhere; the focus ring and the menu hover
    // then do not show.
    const auto* view = qobject_cast<const BookShelfView*>(option.widget);
    const QRect row = option.rect;
    const bool selected = index.data(BookListModel::SelectedRole).toBool();
    const bool asking = index.data(BookListModel::AskingRole).toBool();
    const QString title = index.data(Qt::DisplayRole).toString();
    const ColorScheme& s = look::scheme();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // Tile: white with a light green border when selected; a faint state layer on hover.
    QPainterPath tile;
    tile.addRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (selected) {
        painter->fillPath(tile, Qt::white);
        painter->setPen(QPen(QColor(0xB9, 0xD3, 0xC4), 1));
        painter->drawPath(tile);
    }
    // No hover layer while asking, matching that tile clicks do nothing then.
    if (!asking && (option.state & QStyle::State_MouseOver)) painter->fillPath(tile, alpha(look::seedColor, 0.05));
    // The ring needs the row focused, the view focused, and focus brought there by the keyboard.
    if ((option.state & QStyle::State_HasFocus) && view != nullptr && view->hasFocus() && view->keyboardFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), 10, 10);
        painter->setPen(QPen(QColor::fromRgba(s.primary), 2));
        painter->drawPath(ring);
    }

    // Spine: the book's colour with its first character in white.
    const QRect spine = spineRect(row);
    QPainterPath spineShape;
    spineShape.addRoundedRect(QRectF(spine), 3, 3);
    // The colour comes from the model as an integer and is read back as a QRgb.
    painter->fillPath(spineShape, QColor::fromRgba(static_cast<QRgb>(index.data(BookListModel::ColorRole).toLongLong())));
    QFont spineFont = titleFont(option.font);
    painter->setFont(spineFont);
    painter->setPen(Qt::white);
    painter->drawText(spine, Qt::AlignCenter, index.data(BookListModel::SpineRole).toString());

    // Title (two lines at most) and the open link under it.
    const QFont bold = titleFont(option.font);
    // Work under way on the book (its pages being recognised) takes the
    // title's second line, in the muted colour.
    const QString status = index.data(BookListModel::StatusRole).toString();
    const int textWidth = textRight(row) - textLeft(row);
    QStringList lines = titleLines(title, bold, textWidth);
    // With a status, a title that wraps collapses to one elided line so the status can take the
    // second.
    if (!status.isEmpty() && lines.size() > 1) lines = {QFontMetrics(bold).elidedText(title, Qt::ElideRight, textWidth)};
    // With a status it counts as 2 lines even for a short title, the same as
    // titleLineCount(withStatus).
    const int shownLines = status.isEmpty() ? static_cast<int>(lines.size()) : 2;
    const QFontMetrics titleMetrics(bold);
    int y = textTop(row, option.font, shownLines);
    painter->setFont(bold);
    painter->setPen(QColor::fromRgba(look::seedColor));
    for (const QString& line : lines) {
        painter->drawText(QRect(textLeft(row), y, textWidth, titleMetrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += titleMetrics.lineSpacing();
    }
    if (!status.isEmpty()) {
        const QFont small = linkFont(option.font);
        painter->setFont(small);
        painter->setPen(look::mutedColour());
        // The status fills the line slot just after the title lines.
        painter->drawText(QRect(textLeft(row), y, textWidth, titleMetrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(small).elidedText(status, Qt::ElideRight, textWidth));
    }
    painter->setFont(linkFont(option.font));
    painter->setPen(QColor::fromRgba(s.primary));
    // Uses shownLines so the drawn link lines up with the openRect that partAt tests.
    painter->drawText(openRect(row, option.font, shownLines), Qt::AlignLeft | Qt::AlignVCenter, openLink);

    // Selection mark and menu dots.
    const QColor markColour = selected ? QColor::fromRgba(look::seedColor) : QColor(0xB0, 0xB4, 0xB2);
    painter->drawPixmap(markRect(row), look::icon(selected ? look::glyph::checkCircle : look::glyph::emptyCircle, markColour, markSize)
                                           .pixmap(markSize, markSize));
    const QRect menu = menuRect(row);
    // Option state only says the row is hovered, so the live cursor position decides whether the
    // dots themselves are; viewportEvent repaints on HoverMove so this follows the cursor.
    if (!asking && (option.state & QStyle::State_MouseOver) && view != nullptr
        && menu.contains(view->viewport()->mapFromGlobal(QCursor::pos()))) {
        QPainterPath circle;
        circle.addEllipse(QRectF(menu));
        painter->fillPath(circle, alpha(look::seedColor, 0.08));
    }
    // The dots are dimmed while asking, when the menu refuses to open.
    painter->setOpacity(asking ? 0.4 : 1.0);
    painter->drawPixmap(menu.adjusted(4, 4, -4, -4), look::icon(look::glyph::moreHorizontal, QColor::fromRgba(look::seedColor), 18)
                                                         .pixmap(18, 18));
    painter->restore();
}

BookShelfView::BookShelfView(BookListModel& model, BookRowActions actions, QWidget* parent)
    : QListView(parent), m_model(model), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("book-list"));
    setModel(&model);
    setItemDelegate(new BookRowDelegate(this));
    // Safe here because rowHeight depends only on the font, never on the title.
    setUniformItemSizes(true);   // every row is as high as the first: no per-row measuring
    // Selection lives in the model's SelectedRole, not in the view's selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSpacing(2);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // WA_Hover makes HoverMove and HoverLeave reach viewportEvent, which repaints for the menu
    // hover.
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; outline: none; }"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("我的书架"));
}

void BookShelfView::setEmptyText(const QString& text)
{
    // An unchanged text skips the repaint.
    if (text == m_emptyText) return;
    m_emptyText = text;
    viewport()->update();
}

bool BookShelfView::hasStatus(int row) const
{
    return !m_model.index(row).data(BookListModel::StatusRole).toString().isEmpty();
}

QRect BookShelfView::partRect(const QString& id, BookRowDelegate::Part part) const
{
    const int row = m_model.rowOf(id);
    // An unknown id gives an empty rectangle.
    if (row < 0) return {};
    const QRect rect = visualRect(m_model.index(row));
    switch (part) {
    case BookRowDelegate::Part::Menu:
        return BookRowDelegate::menuRect(rect);
    case BookRowDelegate::Part::Open:
        return BookRowDelegate::openRect(rect, font(), titleLineCount(m_model.book(row).title, font(), rect, hasStatus(row)));
    case BookRowDelegate::Part::Tile:
        // For Tile the spine is returned: a point in the tile away from the link and the menu.
        return BookRowDelegate::spineRect(rect);
    }
    return {};
}

void BookShelfView::use(int row, BookRowDelegate::Part part)
{
    // Rows out of range are ignored, including -1 when there is no current index.
    if (row < 0 || row >= m_model.rowCount()) return;
    // The book is copied so that an action may change the model without leaving a dangling
    // reference.
    const Book book = m_model.book(row);
    switch (part) {
    case BookRowDelegate::Part::Open:
        // Reading stays possible while a question runs.
        if (m_actions.open) m_actions.open(book);
        break;
    case BookRowDelegate::Part::Menu:
        if (!m_model.asking()) openMenu(row);
        break;
    case BookRowDelegate::Part::Tile:
        if (!m_model.asking() && m_actions.toggle) m_actions.toggle(book.id);
        break;
    }
}

void BookShelfView::openMenu(int row)
{
    if (row < 0 || row >= m_model.rowCount() || m_model.asking()) return;
    const Book book = m_model.book(row);
    auto* menu = new MaterialMenu(this);
    menu->setObjectName(QStringLiteral("book-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The actions and the book are captured by value, so a later setDetailsAction or model change
    // does not alter a menu already open.
    const BookRowActions actions = m_actions;
    menu->addAction(QStringLiteral("打开阅读"), this, [actions, book] {
        if (actions.open) actions.open(book);
    });
    menu->addAction(QStringLiteral("重命名"), this, [actions, book] {
        if (actions.manage) actions.manage(book, false);
    });
    if (actions.details) {
        menu->addAction(QStringLiteral("书目信息"), this, [actions, book] { actions.details(book); });
    }
    // The entry needs both hooks and a non-nullopt answer; a held book gets "继续识别", which calls
    // holdRecognition with hold = false.
    if (const std::optional<bool> held = actions.recognitionHeld ? actions.recognitionHeld(book) : std::nullopt;
        held && actions.holdRecognition) {
        menu->addAction(*held ? QStringLiteral("继续识别") : QStringLiteral("暂停识别"), this,
                        [actions, book, hold = !*held] { actions.holdRecognition(book, hold); });
    }
    QAction* remove = menu->addAction(QStringLiteral("删除书籍"), this, [actions, book] {
        if (actions.manage) actions.manage(book, true);
    });
    MaterialMenu::markDanger(remove);
    const QRect button = BookRowDelegate::menuRect(visualRect(m_model.index(row)));
    // The menu's right edge is aligned with the button's right edge, allowing for its shadow, and
    // it opens just below the button.
    menu->popup(viewport()->mapToGlobal(QPoint(button.right() - menu->sizeHint().width() + MaterialMenu::shadow, button.bottom())));
}

void BookShelfView::keyPressEvent(QKeyEvent* event)
{
    // Any key press counts as keyboard use, so the focus ring appears.
    m_keyboardFocus = true;
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    switch (event->key()) {
    case Qt::Key_Space:
        use(row, BookRowDelegate::Part::Tile);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        use(row, BookRowDelegate::Part::Open);
        return;
    case Qt::Key_Menu:
        openMenu(row);
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            openMenu(row);
            return;
        }
        break;
    default:
        break;
    }
    // Keys not handled above, such as the arrows, go to QListView; the repaint moves the focus
    // ring with the current row.
    QListView::keyPressEvent(event);
    viewport()->update();
}

void BookShelfView::focusInEvent(QFocusEvent* event)
{
    // Only Tab, Backtab or shortcut focus shows the ring; focus from a mouse click does not.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
        || event->reason() == Qt::ShortcutFocusReason;
    // The first row is made current so Space and Enter have a target right away.
    if (!currentIndex().isValid() && m_model.rowCount() > 0) setCurrentIndex(m_model.index(0));
    QListView::focusInEvent(event);
}

void BookShelfView::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    // Repaints so the focus ring disappears.
    viewport()->update();
}

void BookShelfView::mousePressEvent(QMouseEvent* event)
{
    m_keyboardFocus = false;
    // The pressed row is remembered so that a release over another row does nothing.
    m_pressed = indexAt(event->position().toPoint());
    QListView::mousePressEvent(event);
}

void BookShelfView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    const bool same = index.isValid() && index == m_pressed;
    m_pressed = QPersistentModelIndex();
    // Only a left-button release on the row that was pressed acts.
    if (!same || event->button() != Qt::LeftButton) return;
    const QRect rect = visualRect(index);
    // hasStatus is passed so the link's hit area matches where paint drew it.
    use(index.row(), BookRowDelegate::partAt(rect, point, font(), m_model.book(index.row()).title, hasStatus(index.row())));
}

bool BookShelfView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        QString tip;
        if (index.isValid()) {
            const QRect rect = visualRect(index);
            const QString title = m_model.book(index.row()).title;
            if (BookRowDelegate::menuRect(rect).contains(help->pos())) {
                // Over the menu dots the tip names the book, through titleInMarks.
                tip = QStringLiteral("管理") + titleInMarks(title);
            } else {
                // The whole title, when the row shows only part of it.
                const QStringList lines = BookRowDelegate::titleLines(title, BookRowDelegate::titleFont(font()),
                                                                      BookRowDelegate::textRight(rect) - BookRowDelegate::textLeft(rect));
                // Spaces are removed on both sides because titleLines trims its lines and turns
                // newlines into spaces; any other difference means part of the title was cut off.
                if (lines.join(QString()).remove(QLatin1Char(' ')) != QString(title).remove(QLatin1Char(' '))) tip = title;
            }
        }
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), look::plainToolTip(tip), viewport());
        }
        // Tooltip events are handled here in full and never reach QListView.
        return true;
    }
    // Hover moves repaint the viewport so the menu's hover circle tracks the cursor.
    if (event->type() == QEvent::HoverMove || event->type() == QEvent::HoverLeave) viewport()->update();
    return QListView::viewportEvent(event);
}

void BookShelfView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    // The hint is painted only when there are no rows and a hint text is set.
    if (m_model.rowCount() > 0 || m_emptyText.isEmpty()) return;
    QPainter painter(viewport());
    painter.setPen(look::mutedColour());
    painter.drawText(viewport()->rect().adjusted(8, 16, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_emptyText);
}

} // namespace kelvora
