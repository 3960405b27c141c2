/*
 * Fills the reminder dialog's three fields from the ledger's current budget and warning amounts,
 * and on save parses them back and hands all three to the ledger in one awaited call. render()
 * copies the busy flag and the last error text onto the widgets, so every change to either is
 * followed by a render. While a save is under way all fields and both buttons are disabled, and a
 * second save returns at once. The dialog accepts only when the ledger call finished without
 * throwing; otherwise it stays open with the error shown.
 */
#include "costs/cost_preferences.h"

#include "ui/look.h"
#include "core/errors.h"
#include "costs/cost_cards.h"
#include "costs/cost_ledger.h"
#include "costs/cost_view.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvora {

CostPreferences::CostPreferences(CostLedger& ledger, QWidget* parent) : QDialog(parent), m_ledger(ledger)
{
    setObjectName(QStringLiteral("cost-preferences"));
    setWindowTitle(title);
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(12);
    layout->addWidget(strongLabel(title, 18, this, QStringLiteral("preferences-title")));
    auto* intro = look::plainLabel(QStringLiteral("不想设置可以留空。达到金额时会请你确认，但不会限制阿里云扣款。"
                                                  "提问仅估算模型费用，添加书籍仅估算已知费用，实际可能更高。"),
                                   this);
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    layout->addWidget(intro);

    // labels, names and values are parallel arrays: index 0 is the monthly budget, 1 the question
    // warning, 2 the upload warning. save() passes the parsed fields to the ledger in this same
    // order, so reordering one array alone mixes up the amounts.
    const QString labels[3] = {QStringLiteral("每月预算（元）"), QStringLiteral("一次提问预计超过多少元时提醒"),
                               QStringLiteral("一次添加书籍预计超过多少元时提醒")};
    const char* names[3] = {"monthly-budget", "question-warning", "upload-warning"};
    const std::optional<double> values[3] = {ledger.monthlyBudget(), ledger.questionWarning(), ledger.uploadWarning()};
    for (int i = 0; i < 3; ++i) {
        auto* label = look::plainLabel(labels[i], this);
        // An unset amount gives empty text, so a field starts empty exactly when the ledger has no
        // value for it.
        m_fields[i] = new QLineEdit(amountFieldText(values[i]), this);
        m_fields[i]->setObjectName(QString::fromLatin1(names[i]));
        // Only a hint to the input method; the typed text is still checked by readAmountField when
        // saving.
        m_fields[i]->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        m_fields[i]->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 7px 10px; }")
                                       .arg(look::cssColour(look::scheme().outlineVariant)));
        label->setBuddy(m_fields[i]);
        layout->addWidget(label);
        layout->addWidget(m_fields[i]);
    }
    m_error = look::plainLabel(this);
    m_error->setObjectName(QStringLiteral("preferences-error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().error)));
    layout->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancel-preferences"));
    // Without this, Enter pressed while Cancel has focus could reject the dialog instead of
    // saving.
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setObjectName(QStringLiteral("save-preferences"));
    m_save->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The returned task is not kept; the coroutine runs until its first suspension and resumes
    // when the ledger answers.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    // Sets the initial enabled state and hides the error label, whose text is still empty.
    render();
}

void CostPreferences::render()
{
    for (QLineEdit* field : m_fields) field->setEnabled(!m_busy);
    m_cancel->setEnabled(!m_busy);
    m_save->setEnabled(!m_busy);
    m_error->setText(m_errorText);
    m_error->setVisible(!m_errorText.isEmpty());
}

QCoro::Task<void> CostPreferences::save()
{
    if (m_busy) co_return;
    // The error line keeps its text until the outcome replaces it.
    m_busy = true;
    render();
    // The dialog can be destroyed while the ledger call is suspended, so members are touched after
    // the co_await only if this pointer still holds it.
    const QPointer<CostPreferences> alive(this);
    QString failure;
    try {
        std::optional<double> amounts[3];
        // Any unreadable field throws UserError here, before the ledger is called, so one bad
        // field means none of the three is saved; an empty field becomes "not set".
        for (int i = 0; i < 3; ++i) amounts[i] = readAmountField(m_fields[i]->text());
        co_await m_ledger.preferences(amounts[0], amounts[1], amounts[2]);
    } catch (const UserError& e) {
        failure = e.text();
    } catch (...) {
        failure = QStringLiteral("保存失败");
    }
    // The dialog is gone; touching m_busy or the widgets would use freed memory.
    if (!alive) co_return;
    m_busy = false;
    if (failure.isEmpty()) {
        accept();
        co_return;
    }
    m_errorText = failure;
    render();
}

} // namespace kelvora
