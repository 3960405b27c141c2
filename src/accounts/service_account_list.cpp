/*
 * Shows the administrator's accounts as a list. AccountListModel holds a copy of the accounts and
 * a flag that says whether managing is allowed. AccountRowDelegate paints each row by hand from
 * that model. AccountListView turns a click on the painted "管理" area, or Enter on the current row,
 * into the manage callback with the row number. The button is not a widget: both the painter and
 * the click test place it with AccountRowDelegate::manageRect, so changing that one function moves
 * both together. The view also caps its own height to its rows whenever the model is reset.
 */
#include "accounts/service_account_list.h"

#include "ui/look.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kelvora {

// Replaces the whole list inside a model reset. Views drop their old indexes, and the view's
// height fit runs again.
void AccountListModel::setAccounts(const QList<ServiceAccount>& accounts)
{
    beginResetModel();
    m_accounts = accounts;
    endResetModel();
}

// Does nothing when the flag is unchanged. Otherwise it marks every row changed so the delegate
// repaints the buttons faded or solid. With no rows, no signal is sent, because index(0) would be
// invalid.
void AccountListModel::setManageEnabled(bool enabled)
{
    if (m_manageEnabled == enabled) return;
    m_manageEnabled = enabled;
    if (!m_accounts.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_accounts.size()) - 1));
}

// The model is flat: only the invalid root index has rows.
int AccountListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_accounts.size()); }

QVariant AccountListModel::data(const QModelIndex& index, int role) const
{
    // A row past the end yields an empty QVariant instead of reading outside the list.
    if (!index.isValid() || index.row() >= m_accounts.size()) return {};
    const ServiceAccount& account = m_accounts[index.row()];
    if (role == Qt::DisplayRole) return title(account);
    // Accessibility text adds the subtitle, which is painted on the row but absent from
    // DisplayRole.
    if (role == Qt::AccessibleTextRole) return title(account) + QLatin1Char(' ') + subtitle(account);
    return {};
}

QString AccountListModel::title(const ServiceAccount& account)
{
    return account.phone + (account.admin ? QStringLiteral(" · 管理员") : QString());
}

QString AccountListModel::subtitle(const ServiceAccount& account)
{
    // The parts read: the account's state, then today's questions as used/limit, then new books as
    // used/limit. The number formats come from countText and limitText.
    return (account.enabled ? QStringLiteral("已开通") : QStringLiteral("未开通/已停用")) + QStringLiteral("  ·  今日提问 ") +
           countText(account.questionsUsed) + QLatin1Char('/') + limitText(account.questionLimit) +
           QStringLiteral("  ·  新书 ") + countText(account.booksUsed) + QLatin1Char('/') + limitText(account.bookLimit);
}

AccountRowDelegate::AccountRowDelegate(const AccountListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

// Returns a 72×32 box, 12 px in from the row's right edge and centred in the fixed row height. For
// example, a row with top 100 and right 399 gives x 315..386 and y 115..146. It uses rowHeight(),
// not row.height().
QRect AccountRowDelegate::manageRect(const QRect& row)
{
    return QRect(row.right() - 12 - 72, row.top() + (rowHeight() - 32) / 2, 72, 32);
}

// Every row is rowHeight() tall whatever its content, which matches the uniform item sizes the
// view sets.
QSize AccountRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), rowHeight());
}

void AccountRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The account is read from the model by row, not through data().
    const ServiceAccount& account = m_model.account(index.row());
    const ColorScheme& s = look::scheme();
    const QRect row = option.rect;
    const QColor ink = QColor::fromRgba(look::seedColor);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The hover state only arrives because the view turns on mouse tracking.
    if (option.state & QStyle::State_MouseOver) painter->fillRect(row, QColor::fromRgba(look::pageColor));
    const QRect button = manageRect(row);
    const int left = row.left() + 14;
    // Text stops 16 px before the button. Both lines are cut with an ellipsis to this width, so a
    // long title or quota line never runs under the button.
    const int textWidth = button.left() - 16 - left;

    QFont title = option.font;
    title.setPixelSize(14);
    title.setWeight(QFont::DemiBold);
    painter->setFont(title);
    painter->setPen(ink);
    painter->drawText(QRect(left, row.top() + 10, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(title).elidedText(AccountListModel::title(account), Qt::ElideRight, textWidth));
    QFont small = option.font;
    small.setPixelSize(12);
    painter->setFont(small);
    painter->setPen(QColor::fromRgba(s.onSurfaceVariant));
    painter->drawText(QRect(left, row.top() + 34, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(small).elidedText(AccountListModel::subtitle(account), Qt::ElideRight, textWidth));

    // "管理", drawn like the app's outlined buttons; faded while it cannot be used.
    painter->setOpacity(m_model.manageEnabled() ? 1.0 : 0.4);
    QPainterPath path;
    path.addRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter->fillPath(path, Qt::white);
    painter->setPen(QColor::fromRgba(s.outlineVariant));
    painter->drawPath(path);
    QFont label = option.font;
    label.setPixelSize(13);
    label.setWeight(QFont::DemiBold);
    painter->setFont(label);
    painter->setPen(ink);
    painter->drawText(button, Qt::AlignCenter, QStringLiteral("管理"));
    // Opacity is reset so the rule below is drawn at full strength even when the button is faded.
    painter->setOpacity(1.0);

    painter->setPen(QColor::fromRgba(s.outlineVariant));
    painter->drawLine(row.left() + 14, row.bottom(), row.right() - 14, row.bottom());
    // Restores the pen, font and render hints saved at the start, so the next row starts from the
    // view's state.
    painter->restore();
}

AccountListView::AccountListView(AccountListModel& model, std::function<void(int row)> manage, QWidget* parent)
    : QListView(parent), m_model(model), m_manage(std::move(manage))
{
    setObjectName(QStringLiteral("account-list"));
    setModel(&model);
    // The delegate is parented to the view and is destroyed with it.
    setItemDelegate(new AccountRowDelegate(model, this));
    setUniformItemSizes(true);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QListView { background: white; border-radius: 12px; }"));
    // As tall as its rows, so a short list leaves no empty white block; a long one scrolls.
    const auto fit = [this] {
        // Height is at least one row even when the list is empty, plus 4 px. For example, 3
        // accounts give 3×62+4 = 190 px.
        setMaximumHeight(std::max(1, m_model.rowCount()) * AccountRowDelegate::rowHeight() + 4);
    };
    // Only modelReset refits the height, and setAccounts always emits it.
    connect(&model, &QAbstractItemModel::modelReset, this, fit);
    fit();
}

QRect AccountListView::manageRect(int row) const
{
    const QRect rect = visualRect(m_model.index(row));
    // An index that has no valid visual rect gives an empty QRect.
    return rect.isValid() ? AccountRowDelegate::manageRect(rect) : QRect();
}

void AccountListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    // The base handler runs first, so selection and the current index update as usual before the
    // callback.
    QListView::mouseReleaseEvent(event);
    // The button must be enabled, and the release point must lie on the painted button of a valid
    // row. Where the press happened is not checked.
    if (event->button() == Qt::LeftButton && index.isValid() && m_model.manageEnabled() &&
        AccountRowDelegate::manageRect(visualRect(index)).contains(point)) {
        m_manage(index.row());
    }
}

void AccountListView::keyPressEvent(QKeyEvent* event)
{
    // Enter or Return is consumed even while managing is disabled, so the key never reaches the
    // base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        if (m_model.manageEnabled()) m_manage(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace kelvora
