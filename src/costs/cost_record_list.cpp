/*
 * A model, a delegate and a view together show the cost centre's record list. The model keeps at
 * most `limit` records and the ids of the expanded ones; the delegate paints each row and sizes it
 * from the model's expansion state; the view toggles rows on click or key and puts a read-only
 * line edit over the request-id line of expanded rows so it can be copied. Every model reset or
 * expansion change refits the view's fixed height. The 58-pixel collapsed block and 22-pixel lines
 * are shared by paint, sizeHint and the editor rectangle, so they must change together.
 */
#include "costs/cost_record_list.h"

#include "ui/look.h"
#include "costs/cost_view.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

namespace kelvora {
namespace {

// Inset from both sides, used for the text, the row rule and the request field alike.
constexpr int sidePadding = 14;
// Cap on the view's height; longer lists scroll inside it.
constexpr int maxListHeight = 460;

QFont withPixelSize(QFont font, int size, QFont::Weight weight = QFont::Normal)
{
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

} // namespace

CostRecordModel::CostRecordModel(QObject* parent) : QAbstractListModel(parent) {}

void CostRecordModel::setRecords(const QList<CostEvent>& newestFirst)
{
    beginResetModel();
    // Records past `limit` are dropped, keeping the first 200 of the list passed in.
    m_records = newestFirst.mid(0, limit);
    // Expanded ids are pruned to records still shown, so the set cannot grow without bound:
    // expanded {a, b} with only a still present leaves {a}.
    QSet<QString> shown;
    for (const CostEvent& event : std::as_const(m_records)) {
        if (m_expanded.contains(event.id)) shown.insert(event.id);
    }
    m_expanded = shown;
    endResetModel();
}

void CostRecordModel::setExpanded(int row, bool expanded)
{
    // Out-of-range rows and requests that change nothing emit no signals.
    if (row < 0 || row >= m_records.size() || this->expanded(row) == expanded) return;
    if (expanded) {
        m_expanded.insert(m_records[row].id);
    } else {
        m_expanded.remove(m_records[row].id);
    }
    // dataChanged repaints the row; expansionChanged lets the view open or close the request field
    // and refit its height.
    Q_EMIT dataChanged(index(row), index(row));
    Q_EMIT expansionChanged(row);
}

// A flat list: only the invisible root has rows.
int CostRecordModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_records.size()); }

QVariant CostRecordModel::data(const QModelIndex& index, int role) const
{
    // Guards against an index outliving a reset that shortened the list.
    if (!index.isValid() || index.row() >= m_records.size()) return {};
    const CostEvent& event = m_records[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return event.label;
    case Qt::AccessibleTextRole:
        // Gives assistive tools the same label, amount and status that a collapsed row shows.
        return event.label + QLatin1Char(' ') + costRow::amountText(event) + QLatin1Char(' ') + costRow::statusLine(event);
    case Qt::EditRole:
        return event.requestId;
    default:
        return {};
    }
}

CostRecordDelegate::CostRecordDelegate(const CostRecordModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

int CostRecordDelegate::collapsedHeight() { return 58; }

int CostRecordDelegate::lineHeight() { return 22; }

// The lines start 4 pixels above the collapsed block's end, 22 apart; with 3 lines and a row top
// of 100 the field's top is 100 + 58 + 44 − 4 = 198, the same place paint would put line index 2.
QRect CostRecordDelegate::requestRect(const QRect& row, int lines)
{
    // The request id is the last expanded line.
    const int top = row.top() + collapsedHeight() + (lines - 1) * lineHeight() - 4;
    return QRect(row.left() + sidePadding, top, row.width() - 2 * sidePadding, lineHeight());
}

// The estimate and usage lines are always there; the request line only when the record has a
// request id, and this count drives both the row height and the field's position.
QStringList CostRecordDelegate::expandedLines(const CostEvent& event) const
{
    QStringList lines{costRow::estimateLine(event), costRow::usageLine(event)};
    const QString request = costRow::requestLine(event);
    if (!request.isEmpty()) lines << request;
    return lines;
}

QSize CostRecordDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    int height = collapsedHeight();
    if (m_model.expanded(index.row())) height += int(expandedLines(m_model.record(index.row())).size()) * lineHeight() + 6;
    return QSize(option.rect.width(), height);
}

void CostRecordDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const CostEvent& event = m_model.record(index.row());
    const QRect row = option.rect;
    const ColorScheme& s = look::scheme();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver) painter->fillRect(row, QColor::fromRgba(look::pageColor));
    // The focus ring shows only on a row that is both focused and selected.
    if (option.state & QStyle::State_HasFocus && option.state & QStyle::State_Selected) {
        painter->setPen(QPen(QColor::fromRgba(s.primary), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(row).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    }
    const int left = row.left() + sidePadding;
    const int right = row.right() - sidePadding;
    const QColor ink = QColor::fromRgba(look::seedColor);
    const QColor grey = QColor::fromRgba(s.onSurfaceVariant);

    // Amount at the right, then the label in the room left.
    const QFont titleFont = withPixelSize(option.font, 14, QFont::DemiBold);
    const QString amount = costRow::amountText(event);
    painter->setFont(titleFont);
    const QFontMetrics titleMetrics(titleFont);
    const int amountWidth = titleMetrics.horizontalAdvance(amount);
    // A record without an amount draws its placeholder text in grey.
    painter->setPen(event.amount ? ink : grey);
    const QRect firstLine(left, row.top() + 9, right - left, 22);
    painter->drawText(firstLine, Qt::AlignRight | Qt::AlignVCenter, amount);
    painter->setPen(ink);
    // The label gets the width left after the amount plus a 16-pixel gap, and is cut with an
    // ellipsis when longer.
    const QString label = titleMetrics.elidedText(event.label, Qt::ElideRight, right - left - amountWidth - 16);
    painter->drawText(QRect(left, firstLine.top(), right - left - amountWidth - 16, 22), Qt::AlignLeft | Qt::AlignVCenter, label);

    // Status and time, with the expand mark at the right.
    const QFont smallFont = withPixelSize(option.font, 12);
    painter->setFont(smallFont);
    painter->setPen(grey);
    // The status text stops 24 pixels short of the right edge, leaving room for the 18-pixel
    // expand icon.
    painter->drawText(QRect(left, row.top() + 32, right - left - 24, 18), Qt::AlignLeft | Qt::AlignVCenter,
                      costRow::statusLine(event));
    const bool open = m_model.expanded(index.row());
    look::icon(open ? look::glyph::expandLess : look::glyph::expandMore, grey, 18)
        .paint(painter, QRect(right - 18, row.top() + 32, 18, 18));

    if (open) {
        const QStringList lines = expandedLines(event);
        painter->setFont(withPixelSize(option.font, 13));
        const QFontMetrics metrics(painter->font());
        int top = row.top() + collapsedHeight() - 4;
        for (qsizetype i = 0; i < lines.size(); ++i, top += lineHeight()) {
            // The request id is drawn by its own selectable field.
            if (i == 2) break;
            painter->setPen(i == 0 ? ink : grey);
            painter->drawText(QRect(left, top, right - left, lineHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(lines[i], Qt::ElideRight, right - left));
        }
    }
    // A thin rule between rows.
    painter->setPen(QColor::fromRgba(s.outlineVariant));
    painter->drawLine(left, row.bottom(), right, row.bottom());
    painter->restore();
}

// Read-only, frameless and transparent so the field looks like the painted lines around it while
// still allowing selection.
QWidget* CostRecordDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("request-id"));
    field->setReadOnly(true);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; padding: 0; font-size: 13px; color: %1; }")
                             .arg(look::cssColour(look::scheme().onSurfaceVariant)));
    return field;
}

void CostRecordDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The cast holds because createEditor above only ever creates a QLineEdit.
    static_cast<QLineEdit*>(editor)->setText(costRow::requestLine(m_model.record(index.row())));
}

void CostRecordDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The line count places the field on the last expanded line, where the request id belongs.
    editor->setGeometry(requestRect(option.rect, int(expandedLines(m_model.record(index.row())).size())));
}

CostRecordView::CostRecordView(CostRecordModel& model, QWidget* parent)
    : QListView(parent), m_model(model), m_delegate(new CostRecordDelegate(model, this))
{
    setObjectName(QStringLiteral("cost-records"));
    setModel(&model);
    setItemDelegate(m_delegate);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Editors appear only through openPersistentEditor below, never by double-click or typing.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setResizeMode(QListView::Adjust);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Both reset handlers run after the model has its new rows, so heights and expansion state are
    // read from the new list.
    connect(&model, &CostRecordModel::modelReset, this, &CostRecordView::fitHeight);
    connect(&model, &CostRecordModel::modelReset, this, [this] {
        // Expanded rows that stay shown get their request field back.
        for (int row = 0; row < m_model.rowCount(); ++row) {
            // Expanded rows that have a request id get their field opened again after the reset.
            if (m_model.expanded(row) && !m_model.record(row).requestId.isEmpty()) openPersistentEditor(m_model.index(row));
        }
    });
    connect(&model, &CostRecordModel::expansionChanged, this, [this](int row) {
        const QModelIndex index = m_model.index(row);
        // Rows without a request id have no request line, so no field is opened; collapsing closes
        // any field the row had.
        if (m_model.expanded(row) && !m_model.record(row).requestId.isEmpty()) {
            openPersistentEditor(index);
        } else {
            closePersistentEditor(index);
        }
        // The view must re-query this row's size hint before the height is refitted, or the old
        // height stays in the layout.
        m_delegate->rowSizeChanged(index);
        fitHeight();
    });
}

void CostRecordView::toggle(int row) { m_model.setExpanded(row, !m_model.expanded(row)); }

void CostRecordView::fitHeight()
{
    int height = 0;
    // A default option is enough because sizeHint only uses the width for the returned size, not
    // for the height.
    const QStyleOptionViewItem option;
    // Stops once the cap is reached rather than measuring all rows: eight collapsed rows reach
    // 464, so the height becomes 460 + 2.
    for (int row = 0; row < m_model.rowCount() && height < maxListHeight; ++row) {
        height += m_delegate->sizeHint(option, m_model.index(row)).height();
    }
    setFixedHeight(std::min(height, maxListHeight) + 2);
}

void CostRecordView::mouseReleaseEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    QListView::mouseReleaseEvent(event);
    // Only a left-button release over a row toggles it; releases on empty space or with other
    // buttons only do the base handling.
    if (event->button() == Qt::LeftButton && index.isValid()) toggle(index.row());
}

void CostRecordView::keyPressEvent(QKeyEvent* event)
{
    // Space, Return and Enter toggle the current row and are consumed; every other key keeps the
    // list's normal navigation.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        currentIndex().isValid()) {
        toggle(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace kelvora
