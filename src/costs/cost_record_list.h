#pragma once

#include "costs/cost_event.h"

#include <QAbstractListModel>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>

namespace kelvora {

// The rows of the cost centre's record list: at most `limit` records, newest
// first, each collapsed or expanded. Expanded rows stay expanded across
// redraws as long as their record is shown.
class CostRecordModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int limit = 200;

    explicit CostRecordModel(QObject* parent = nullptr);

    void setRecords(const QList<CostEvent>& newestFirst);
    const CostEvent& record(int row) const { return m_records[row]; }
    bool expanded(int row) const { return m_expanded.contains(m_records[row].id); }
    void setExpanded(int row, bool expanded);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

Q_SIGNALS:
    void expansionChanged(int row);

private:
    QList<CostEvent> m_records;
    QSet<QString> m_expanded;
};

// Paints one record: label and amount, status and time; when expanded, the
// exact estimate, the usage and the request id. The request id is a
// read-only field of its own so it can be selected and copied.
class CostRecordDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit CostRecordDelegate(const CostRecordModel& model, QObject* parent = nullptr);

    static int collapsedHeight();
    static int lineHeight();
    static QRect requestRect(const QRect& row, int lines);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void rowSizeChanged(const QModelIndex& index) { Q_EMIT sizeHintChanged(index); }

private:
    QStringList expandedLines(const CostEvent& event) const;

    const CostRecordModel& m_model;
};

// The list itself: a click (or Space / Enter) expands or collapses a row.
class CostRecordView : public QListView {
    Q_OBJECT

public:
    explicit CostRecordView(CostRecordModel& model, QWidget* parent = nullptr);

    void toggle(int row);
    // Fits the height to the rows up to a cap, so short lists take no more room than they need.
    void fitHeight();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CostRecordModel& m_model;
    CostRecordDelegate* m_delegate;
};

} // namespace kelvora
