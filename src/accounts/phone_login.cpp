/*
 * Builds the SMS sign-in screen: a phone field after a fixed "+86" prefix, a six-digit code field
 * that holds the send button, a message line, a consent box with policy links and a submit button.
 * Every enabled state, label and action comes from render(), which reads m_line (busy flag and
 * message), the countdown and the settings problem, so each state change ends in render(). send()
 * asks PhoneAuth for a code, remembers the request id and the number it was for, and starts a
 * countdown that blocks resending. submit() checks consent, that a code was requested for the
 * number now in the field, and the code's form, then verifies and calls the Next callback. Both
 * network steps run through runBusyStep with m_line and render().
 */
#include "accounts/phone_login.h"

#include "accounts/clean_error.h"
#include "accounts/phone_auth.h"
#include "accounts/policy_dialog.h"
#include "accounts/sign_in_checks.h"
#include "core/endpoints.h"
#include "ui/look.h"
#include "ui/soft_button.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kelvora {
namespace {


// A small 12 px label in the scheme's muted colour, used for the captions, the hint and the
// footer.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = look::plainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    return label;
}

// A field on a white rounded card: the digits-only text the field accepts
// from the keyboard, at most `length` of them.
QLineEdit* digitField(const QString& name, int length, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMaxLength(length);
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(length)), field));
    field->setMinimumHeight(40);
    return field;
}

// A flat, borderless, underlined button in the primary colour that reads as a text link.
QPushButton* link(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; text-decoration: underline; }")
                              .arg(look::cssColour(look::scheme().primary)));
    return button;
}

} // namespace

PhoneLogin::PhoneLogin(PhoneAuth& auth, Next next, QString message, TimerSource& timers, QWidget* parent)
    : QWidget(parent), m_auth(auth), m_next(std::move(next)), m_timers(timers), m_line{false, std::move(message)},
      m_settingsProblem(Endpoints::current().settingsProblem)
{
    setObjectName(QStringLiteral("phone-login"));
    const ColorScheme& s = look::scheme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* icon = new QLabel(this);
    icon->setPixmap(look::icon(look::glyph::book, QColor::fromRgba(look::seedColor), 44).pixmap(44, 44));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = look::plainLabel(QStringLiteral("Kelvora"), this);
    QFont titleFont = look::bodyFont();
    titleFont.setPixelSize(28);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* lead = look::plainLabel(QStringLiteral("手机号登录，回到你的阅读空间"), this);
    lead->setAlignment(Qt::AlignCenter);
    lead->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(s.onSurfaceVariant)));
    column->addWidget(lead);
    column->addSpacing(14);

    // Each card applies this through its own object-name selector, so the border and background do
    // not spread to the field and labels inside it.
    const QString card = QStringLiteral("background: white; border: 1px solid %1; border-radius: 10px;").arg(look::cssColour(s.outlineVariant));

    column->addWidget(caption(QStringLiteral("手机号"), this));
    auto* phoneCard = new QFrame(this);
    phoneCard->setObjectName(QStringLiteral("phone-card"));
    phoneCard->setStyleSheet(QStringLiteral("#phone-card { %1 }").arg(card));
    auto* phoneRow = new QHBoxLayout(phoneCard);
    phoneRow->setContentsMargins(12, 0, 6, 0);
    phoneRow->setSpacing(0);
    auto* prefix = look::plainLabel(QStringLiteral("+86  "), phoneCard);
    prefix->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(s.onSurfaceVariant)));
    m_phone = digitField(QStringLiteral("phone"), 11, phoneCard);
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_phone->setPlaceholderText(QStringLiteral("11 位手机号"));
    phoneRow->addWidget(prefix);
    phoneRow->addWidget(m_phone, 1);
    column->addWidget(phoneCard);
    // A code belongs to the number it was sent to: a changed number needs a new one.
    connect(m_phone, &QLineEdit::textChanged, this, [this] {
        // Any edit clears these, even one that ends on the same number, so submit() then asks for
        // a new code.
        m_requestId.clear();
        m_requestedPhone.clear();
    });

    column->addWidget(caption(QStringLiteral("六位验证码"), this));
    auto* codeCard = new QFrame(this);
    codeCard->setObjectName(QStringLiteral("code-card"));
    codeCard->setStyleSheet(QStringLiteral("#code-card { %1 }").arg(card));
    auto* codeLayout = new QHBoxLayout(codeCard);
    codeLayout->setContentsMargins(12, 0, 6, 0);
    m_code = digitField(QStringLiteral("sms-code"), 6, codeCard);
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    m_code->setPlaceholderText(QStringLiteral("短信中的六位数字"));
    codeLayout->addWidget(m_code, 1);
    connect(m_code, &QLineEdit::returnPressed, this, [this] {
        // Enter submits only while no step is running, just as the submit button has no action
        // while busy.
        if (!m_line.busy) submit();
    });
    // The send button sits inside the code's field, after a thin rule, so it
    // reads as that field's action.
    auto* rule = new QFrame(codeCard);
    rule->setFixedSize(1, 22);
    rule->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(look::cssColour(s.outlineVariant)));
    codeLayout->addWidget(rule);
    m_send = new SoftButton(QStringLiteral("获取验证码"), std::nullopt, false, codeCard);
    m_send->setObjectName(QStringLiteral("send-code"));
    m_send->setMinimumWidth(104);
    codeLayout->addWidget(m_send);
    column->addWidget(codeCard);

    auto* hint = caption(QStringLiteral("未注册手机号验证后将自动注册。验证码5分钟有效。"), this);
    hint->setWordWrap(true);
    column->addWidget(hint);

    m_messageLine = look::plainLabel(this);
    m_messageLine->setObjectName(QStringLiteral("login-message"));
    m_messageLine->setWordWrap(true);
    m_messageLine->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(s.error)));
    // The line keeps its place while it is empty: a message appearing must
    // not move the consent box and the buttons under the user's pointer.
    QSizePolicy keepsPlace = m_messageLine->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    m_messageLine->setSizePolicy(keepsPlace);
    // One line's height is kept even when the line is empty, working with setRetainSizeWhenHidden
    // above.
    m_messageLine->setMinimumHeight(m_messageLine->fontMetrics().lineSpacing());
    column->addWidget(m_messageLine);

    auto* consentRow = new QHBoxLayout;
    consentRow->setSpacing(0);
    m_consent = new QCheckBox(this);
    m_consent->setObjectName(QStringLiteral("consent"));
    consentRow->addWidget(m_consent);
    consentRow->addSpacing(4);
    consentRow->addWidget(look::plainLabel(QStringLiteral("我已阅读并同意"), this));
    m_agreement = link(QStringLiteral("用户协议"), QStringLiteral("agreement-link"), this);
    connect(m_agreement, &QPushButton::clicked, this, [this] { policy(false); });
    consentRow->addWidget(m_agreement);
    consentRow->addWidget(look::plainLabel(QStringLiteral("和"), this));
    m_privacy = link(QStringLiteral("隐私政策"), QStringLiteral("privacy-link"), this);
    connect(m_privacy, &QPushButton::clicked, this, [this] { policy(true); });
    consentRow->addWidget(m_privacy);
    consentRow->addStretch();
    column->addLayout(consentRow);

    m_submit = new SoftButton(QStringLiteral("登录 / 注册"), std::nullopt, true, this);
    m_submit->setObjectName(QStringLiteral("login"));
    m_submit->setMinimumHeight(44);
    column->addWidget(m_submit);

    auto* footer = caption(QStringLiteral("登录状态保留30天 · 本地书籍不自动同步"), this);
    footer->setAlignment(Qt::AlignCenter);
    column->addSpacing(6);
    column->addWidget(footer);
    // Gives the buttons their first labels and actions and shows any message passed in.
    render();
}

void PhoneLogin::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The number is the first thing to type (once in its window: focus
    // given before that is lost when the screen is placed).
    if (!m_shownOnce) m_phone->setFocus();
    m_shownOnce = true;
}

PhoneLogin::~PhoneLogin() = default;

void PhoneLogin::setMessage(const QString& message)
{
    m_line.message = message;
    render();
}

QString PhoneLogin::shownMessage() const
{
    // A refused settings file is the likeliest reason the service cannot be
    // reached, and the only one a user cannot see: it stays in view until
    // something else goes wrong.
    if (!m_settingsProblem.isEmpty() && (m_line.message.isEmpty() || m_line.message == accountTexts::networkFailed))
        return m_settingsProblem;
    return m_line.message;
}

void PhoneLogin::render()
{
    m_phone->setEnabled(!m_line.busy);
    m_code->setEnabled(!m_line.busy);
    // The label counts down, for example 42 shows as "42s 后重发", until it returns to the plain send
    // text at zero.
    m_send->setLabel(m_countdown > 0 ? QString::number(m_countdown) + QStringLiteral("s 后重发") : QStringLiteral("获取验证码"));
    // While busy or counting down, the button gets an empty action, so pressing it does nothing.
    m_send->setAction(m_line.busy || m_countdown > 0 ? std::function<void()>() : [this] { send(); });
    const QString shown = shownMessage();
    m_messageLine->setText(shown);
    // Hidden when empty; its space stays because of the retained size policy.
    m_messageLine->setVisible(!shown.isEmpty());
    m_consent->setEnabled(!m_line.busy);
    m_submit->setLabel(m_line.busy ? QStringLiteral("正在处理…") : QStringLiteral("登录 / 注册"));
    m_submit->setAction(m_line.busy ? std::function<void()>() : [this] { submit(); });
}

void PhoneLogin::countDown()
{
    // The guard keeps the count from going below zero.
    if (m_countdown > 0) --m_countdown;
    render();
    // Last: this replaces (and so ends) the timer whose tick is running.
    if (m_countdown > 0) {
        m_tick = m_timers.start(tick, [this] { countDown(); });
    } else {
        m_tick.reset();
    }
}

QCoro::Task<void> PhoneLogin::send()
{
    QString phone = m_phone->text();
    // A malformed number is reported at once, and the service is not called.
    if (!signInChecks::validPhone(phone)) {
        setMessage(signInChecks::wrongPhone);
        co_return;
    }
    // Cleared before asking, so a failed request leaves no earlier code usable.
    m_requestId.clear();
    m_requestedPhone.clear();
    QCoro::Task<void> step = runBusyStep(QPointer<QObject>(this), &m_line, [this] { render(); },
                                         [this, phone] { return requestCode(phone); });
    co_await std::move(step);
}

QCoro::Task<void> PhoneLogin::requestCode(QString phone)
{
    const QPointer<PhoneLogin> self(this);
    // One copy is moved into sendCode and the other is kept for m_requestedPhone.
    QString requested = phone;
    const QString id = co_await m_auth.sendCode(std::move(requested));
    if (!self) co_return;
    // The id and number are stored only after the service answered, and then the countdown starts
    // from countdownSeconds.
    m_requestId = id;
    m_requestedPhone = phone;
    m_countdown = countdownSeconds;
    m_tick = m_timers.start(tick, [this] { countDown(); });
}

QCoro::Task<void> PhoneLogin::submit()
{
    QString failure;
    // The checks run in order and the first failure wins: with consent unchecked and no code
    // requested, only consentFirst is shown.
    if (!m_consent->isChecked()) {
        failure = signInChecks::consentFirst;
    } else if (m_requestId.isEmpty() || m_phone->text() != m_requestedPhone) {
        failure = signInChecks::codeFirst;
    } else if (!signInChecks::validCode(m_code->text())) {
        failure = signInChecks::wrongCode;
    }
    if (!failure.isEmpty()) {
        setMessage(failure);
        co_return;
    }
    // Copies are taken so the step signs in with the values the fields held when submit was
    // pressed.
    QString id = m_requestId;
    QString code = m_code->text();
    QCoro::Task<void> step = runBusyStep(QPointer<QObject>(this), &m_line, [this] { render(); },
                                         [this, id, code] { return signIn(id, code); });
    co_await std::move(step);
}

QCoro::Task<void> PhoneLogin::signIn(QString requestId, QString code)
{
    const QPointer<PhoneLogin> self(this);
    // Consent is passed as true because submit() would not get here with the box unchecked.
    co_await m_auth.verify(std::move(requestId), std::move(code), true);
    if (!self) co_return;
    // A local copy keeps the callback alive even if calling it destroys this screen and its
    // m_next.
    Next next = m_next;
    QCoro::Task<void> entering = next();
    co_await std::move(entering);
}

// Shows the privacy policy when `privacy` is true and the user agreement otherwise, over this
// screen.
void PhoneLogin::policy(bool privacy) { showPolicy(this, privacy); }

} // namespace kelvora
