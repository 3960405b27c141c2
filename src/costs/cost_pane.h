#pragma once

#include <QWidget>

#include <optional>

class QDialog;
class QLabel;

namespace kelvora {

class CostLedger;
class CostPreferences;
class CostRecordModel;
class CostRecordView;
class DailyCostChart;
class Details;

// The cost centre: the month's estimated costs (or one operation's, whatever
// their dates), the reminders, where real charges are seen, the record list
// and how prices are computed. It keeps nothing of its own: every ledger
// change redraws it from the ledger.
class CostPane : public QWidget {
    Q_OBJECT

public:
    static inline const QString version = QStringLiteral("Kelvora v0.11.0");

    CostPane(CostLedger& ledger, std::optional<QString> operation, QWidget* parent = nullptr);

    bool monthView() const { return !m_operation; }
    void render();

    // Opens the reminder dialog over the cost centre (not modal to the app,
    // modal to this window) and returns it.
    CostPreferences* openPreferences();

Q_SIGNALS:
    void closeRequested();

private:
    QWidget* buildHeader();
    QWidget* buildFigureCard();
    QWidget* buildReminderCard();
    QWidget* buildBillingCard();
    QWidget* buildRecords();
    QWidget* buildDifference();
    QWidget* buildSnapshot();
    QWidget* buildPrices();
    void renderSnapshot();

    CostLedger& m_ledger;
    std::optional<QString> m_operation;
    QLabel* m_figure = nullptr;
    QLabel* m_unpriced = nullptr;
    QLabel* m_notice = nullptr;
    DailyCostChart* m_chart = nullptr;
    QLabel* m_budget = nullptr;
    Details* m_records = nullptr;
    QLabel* m_empty = nullptr;
    CostRecordModel* m_model = nullptr;
    CostRecordView* m_list = nullptr;
    QLabel* m_more = nullptr;
    QLabel* m_subtotal = nullptr;
    QLabel* m_snapshotSummary = nullptr;
    QLabel* m_snapshotChecked = nullptr;
    QWidget* m_resources = nullptr;
};

// Opens the cost centre as a dialog about 1040 pixels wide over `context`:
// the month view, or the operation view when an operation is given. The
// dialog deletes itself when closed.
QDialog* showCosts(QWidget* context, CostLedger& ledger, std::optional<QString> operation = std::nullopt);

} // namespace kelvora
