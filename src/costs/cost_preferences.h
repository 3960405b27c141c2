#pragma once

#include <QDialog>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvora {

class CostLedger;

// The reminder dialog: the monthly budget and the two reminder lines, each
// left empty for "not set". Saving goes through the ledger, which refuses
// amounts not above 0; the dialog closes once the ledger has saved.
class CostPreferences : public QDialog {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("设置费用提醒");

    explicit CostPreferences(CostLedger& ledger, QWidget* parent = nullptr);

    bool busy() const { return m_busy; }
    QString error() const { return m_errorText; }

    // What "保存" does; finishes when the ledger has answered.
    QCoro::Task<void> save();

private:
    void render();

    CostLedger& m_ledger;
    QLineEdit* m_fields[3];
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_save;
    QString m_errorText;
    bool m_busy = false;
};

} // namespace kelvora
