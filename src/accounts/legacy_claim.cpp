/*
 * Builds the legacy-library choice screen and runs its two actions. Either button, or Enter in the
 * password field, calls choose, which hands enter to runBusyStep over m_line. enter calls
 * PhoneAuth's claimLegacy with the password, or useNewProfile, and then the Next action. render
 * keeps the field, the message line and both buttons in step with m_line, so a running step shows
 * and cannot be started again from this screen.
 */
#include "accounts/legacy_claim.h"

#include "accounts/phone_auth.h"
#include "ui/look.h"
#include "ui/soft_button.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace kelvora {
namespace {


} // namespace

LegacyClaim::LegacyClaim(PhoneAuth& auth, Next next, QWidget* parent)
    : QWidget(parent), m_auth(auth), m_next(std::move(next))
{
    setObjectName(QStringLiteral("legacy-claim"));
    const ColorScheme& s = look::scheme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* title = look::plainLabel(QStringLiteral("找到这台电脑的原书库"), this);
    title->setObjectName(QStringLiteral("legacy-title"));
    QFont titleFont = look::bodyFont();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* lead = look::plainLabel(this);
    lead->setObjectName(QStringLiteral("legacy-text"));
    lead->setWordWrap(true);
    look::setBodyText(lead, QStringLiteral("手机号 ") + m_auth.phone()
                                + QStringLiteral(" 已验证。\n输入原本机 admin 密码，即可保留并绑定原书籍、阅读记录和连接设置。"));
    column->addWidget(lead);
    column->addSpacing(4);

    auto* caption = look::plainLabel(QStringLiteral("原本机密码"), this);
    caption->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::cssColour(s.onSurfaceVariant)));
    column->addWidget(caption);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("password-card"));
    card->setStyleSheet(QStringLiteral("#password-card { background: white; border: 1px solid %1; border-radius: 10px; }")
                            .arg(look::cssColour(s.outlineVariant)));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(12, 0, 6, 0);
    m_password = new QLineEdit(card);
    m_password->setObjectName(QStringLiteral("legacy-password"));
    m_password->setStyleSheet(QStringLiteral("font-size: 22px;"));
    look::hideAsBullets(m_password);
    m_password->setMinimumHeight(40);
    cardRow->addWidget(m_password);
    column->addWidget(card);
    // Enter is ignored while a step runs, matching the buttons, which have no action then.
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (!m_line.busy) choose(true);
    });

    m_messageLine = look::plainLabel(this);
    m_messageLine->setObjectName(QStringLiteral("legacy-message"));
    m_messageLine->setWordWrap(true);
    m_messageLine->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(s.error)));
    column->addWidget(m_messageLine);

    m_claim = new SoftButton(QStringLiteral("验证并绑定原书库"), std::nullopt, true, this);
    m_claim->setObjectName(QStringLiteral("claim-legacy"));
    m_claim->setMinimumHeight(44);
    column->addWidget(m_claim);
    m_fresh = new SoftButton(QStringLiteral("这是其他人的书库，使用独立空书库"), std::nullopt, false, this);
    m_fresh->setObjectName(QStringLiteral("new-library"));
    column->addWidget(m_fresh, 0, Qt::AlignHCenter);

    auto* note = look::plainLabel(QStringLiteral("原文件不会删除或移动；绑定前会备份关键记录。"), this);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::cssColour(s.onSurfaceVariant)));
    column->addWidget(note);
    render();
}

// Lets the gate carry a message from an earlier step into a freshly built screen.
void LegacyClaim::setMessage(const QString& message)
{
    m_line.message = message;
    render();
}

void LegacyClaim::render()
{
    m_password->setEnabled(!m_line.busy);
    m_messageLine->setText(m_line.message);
    m_messageLine->setVisible(!m_line.message.isEmpty());
    // While busy, each button gets an empty action; the next render after the step sets the
    // lambdas again.
    m_claim->setAction(m_line.busy ? std::function<void()>() : [this] { choose(true); });
    m_fresh->setAction(m_line.busy ? std::function<void()>() : [this] { choose(false); });
}

QCoro::Task<void> LegacyClaim::choose(bool claim)
{
    // The fresh-library choice sends no password, and the text is taken now, so later edits to the
    // field cannot change what is sent.
    QString password = claim ? m_password->text() : QString();
    // The step lambda returns enter's task instead of being a coroutine itself, as runBusyStep
    // requires, and it captures claim and password by value.
    QCoro::Task<void> step = runBusyStep(QPointer<QObject>(this), &m_line, [this] { render(); },
                                         [this, claim, password] { return enter(claim, password); });
    co_await std::move(step);
}

QCoro::Task<void> LegacyClaim::enter(bool claim, QString password)
{
    const QPointer<LegacyClaim> self(this);
    if (claim) {
        co_await m_auth.claimLegacy(std::move(password));
    } else {
        co_await m_auth.useNewProfile();
    }
    // The claim or new profile may outlast this widget; nothing here is touched once it is gone.
    if (!self) co_return;
    // It is copied before the call because the next step may lead to this screen being deleted,
    // and the copy keeps the callable alive while its task runs.
    Next next = m_next;
    QCoro::Task<void> entering = next();
    co_await std::move(entering);
}

} // namespace kelvora
