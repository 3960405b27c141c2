/*
 * Provides the account-and-usage pane. It loads the signed-in profile and, for an administrator,
 * all accounts through ServiceAccounts, and shows them in a card and an AccountListView. reload
 * and apply are coroutines: each sets m_loading, calls render, awaits the service, checks that the
 * pane still exists and renders again. render is the only place that maps m_loading, m_error and
 * m_profile onto the widgets. Choosing a row opens ServiceAccountDialog; an accepted change is
 * sent by apply, then the data is reloaded. showServiceAccount wraps the pane in a dialog that
 * deletes itself.
 */
#include "accounts/service_account_pane.h"

#include "accounts/service_account_list.h"
#include "ui/look.h"
#include "core/errors.h"
#include "costs/cost_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora {
namespace {


// Word-wrapped label in the scheme's error colour; callers decide when it is visible.
QLabel* errorLabel(const QString& name, QWidget* parent)
{
    auto* label = look::plainLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(look::scheme().error)));
    return label;
}

// Starts from jsonValueText of the current limit; the "不限" placeholder shows when that text is
// empty. ImhDigitsOnly is only a hint to input methods, so any text can still be typed, and save
// checks it.
QLineEdit* limitField(const Json& limit, const QString& name, QWidget* parent)
{
    auto* field = new QLineEdit(jsonValueText(limit), parent);
    field->setObjectName(name);
    field->setPlaceholderText(QStringLiteral("不限"));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 7px 10px; }")
                             .arg(look::cssColour(look::scheme().outlineVariant)));
    return field;
}

} // namespace

// Width is the 44 px switch area, a 10 px gap and the label; height is at least 26. For example, a
// 100×17 label gives 154×26.
QSize ToggleSwitch::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return QSize(44 + 10 + text.width(), std::max(26, text.height()));
}

// The whole widget, label included, takes clicks, not only the track.
bool ToggleSwitch::hitButton(const QPoint& point) const { return rect().contains(point); }

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = look::scheme();
    // Half opacity marks a disabled switch, such as an administrator's own.
    if (!isEnabled()) painter.setOpacity(0.5);
    // The track is 42×24, starts at x 1 and is centred vertically.
    const QRectF track(1, (height() - 24) / 2.0, 42, 24);
    QPainterPath path;
    path.addRoundedRect(track, 12, 12);
    painter.fillPath(path, isChecked() ? QColor::fromRgba(look::seedColor) : QColor::fromRgba(s.surfaceVariant));
    if (!isChecked()) {
        painter.setPen(QColor::fromRgba(s.outline));
        painter.drawPath(path);
    }
    // When on, the knob grows from 12 to 18 px and moves to the right end. Its centre is x 13 when
    // off and x 31 when on (track.right() 43 minus 12).
    const double knob = isChecked() ? 18 : 12;
    const QPointF centre(isChecked() ? track.right() - 12 : track.left() + 12, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? QColor(Qt::white) : QColor::fromRgba(s.outline));
    painter.drawEllipse(centre, knob / 2, knob / 2);
    // Opacity returns to 1 before the label, so the text is drawn at full strength even when the
    // switch is disabled.
    painter.setOpacity(1.0);
    painter.setPen(QColor::fromRgba(look::seedColor));
    // The label starts at x 54, the 44 px switch area plus the 10 px gap, which matches sizeHint.
    painter.drawText(QRect(54, 0, width() - 54, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    // The focus ring is drawn 2 px outside the track.
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(s.primary), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), 14, 14);
    }
}

ServiceAccountDialog::ServiceAccountDialog(const ServiceAccount& account, QWidget* parent)
    : QDialog(parent), m_account(account)
{
    setObjectName(QStringLiteral("account-dialog"));
    const QString title = QStringLiteral("管理 ") + account.phone;
    setWindowTitle(title);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(12);
    layout->addWidget(strongLabel(title, 18, this, QStringLiteral("account-dialog-title")));

    m_enabled = new ToggleSwitch(QStringLiteral("允许解析和问答"), this);
    m_enabled->setObjectName(QStringLiteral("account-enabled"));
    m_enabled->setChecked(account.enabled);
    // An administrator's own access is not switched off from here.
    m_enabled->setEnabled(!account.admin);
    layout->addWidget(m_enabled);
    layout->addWidget(noteLabel(QStringLiteral("留空表示不限，填 0 表示不允许。\n额度按北京时间每天重置。"), this));

    m_questionLimit = limitField(account.questionLimit, QStringLiteral("question-limit"), this);
    m_bookLimit = limitField(account.bookLimit, QStringLiteral("book-limit"), this);
    auto* questions = look::plainLabel(QStringLiteral("每天提问次数"), this);
    questions->setBuddy(m_questionLimit);
    auto* books = look::plainLabel(QStringLiteral("每天新增书籍数"), this);
    books->setBuddy(m_bookLimit);
    layout->addWidget(questions);
    layout->addWidget(m_questionLimit);
    layout->addWidget(books);
    layout->addWidget(m_bookLimit);
    m_error = errorLabel(QStringLiteral("account-dialog-error"), this);
    m_error->hide();
    layout->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancel-account"));
    cancel->setAutoDefault(false);
    auto* save = new QPushButton(QStringLiteral("保存"), this);
    save->setObjectName(QStringLiteral("save-account"));
    save->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &ServiceAccountDialog::save);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
}

// Both fields go through readLimitField. If either one is refused, the dialog stays open and shows
// limitRangeMessage.
void ServiceAccountDialog::save()
{
    const auto questions = readLimitField(m_questionLimit->text());
    const auto books = readLimitField(m_bookLimit->text());
    if (!questions || !books) {
        m_error->setText(limitRangeMessage);
        m_error->show();
        return;
    }
    // m_change is set before accept(), so handlers of accepted can already read it through
    // change().
    m_change = AccountChange{m_account.userId, m_enabled->isChecked(), *questions, *books};
    accept();
}

ServiceAccountPane::ServiceAccountPane(const ConnectionSettings& settings, TimerSource& timers, QWidget* parent)
    : QWidget(parent), m_accounts(settings, timers)
{
    setObjectName(QStringLiteral("service-account-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 16, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(look::icon(look::glyph::person, QColor::fromRgba(look::seedColor), 24).pixmap(24, 24));
    auto* title = strongLabel(QStringLiteral("账号与用量"), 20, this, QStringLiteral("account-title"));
    m_refresh = glyphButton(look::glyph::refresh, QStringLiteral("刷新"), QStringLiteral("refresh-account"), this);
    connect(m_refresh, &QToolButton::clicked, this, [this] { reload(); });
    auto* close = glyphButton(look::glyph::close, QStringLiteral("关闭"), QStringLiteral("close-account"), this);
    connect(close, &QToolButton::clicked, this, &ServiceAccountPane::closeRequested);
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_refresh);
    header->addWidget(close);
    layout->addLayout(header);
    layout->addWidget(noteLabel(QStringLiteral("无需填写百炼配置，服务费用由提供方承担。"), this));

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("account-loading"));
    // A 0..0 range makes the bar an endless busy indicator.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; }"
                                             "QProgressBar::chunk { background: %2; }")
                                  .arg(look::cssColour(look::scheme().primaryContainer), look::cssColour(look::seedColor)));
    layout->addWidget(m_progress);
    m_errorLine = errorLabel(QStringLiteral("account-error"), this);
    layout->addWidget(m_errorLine);

    auto* card = kelvora::card({}, this, QStringLiteral("account-card"));
    m_card = card;
    // The static_cast relies on card() giving its card a QVBoxLayout.
    auto* cardLayout = static_cast<QVBoxLayout*>(card->layout());
    m_state = strongLabel({}, 16, card, QStringLiteral("account-state"));
    m_questions = look::plainLabel(card);
    m_questions->setObjectName(QStringLiteral("account-questions"));
    m_books = look::plainLabel(card);
    m_books->setObjectName(QStringLiteral("account-books"));
    cardLayout->addWidget(m_state);
    cardLayout->addWidget(m_questions);
    cardLayout->addWidget(m_books);
    cardLayout->addWidget(noteLabel(QStringLiteral("次数在请求受理时记录；失败或结果不明的操作也可能占用额度。"), card));
    layout->addWidget(card);

    m_admin = new QWidget(this);
    m_admin->setObjectName(QStringLiteral("account-admin"));
    auto* adminLayout = new QVBoxLayout(m_admin);
    adminLayout->setContentsMargins(0, 6, 0, 0);
    adminLayout->setSpacing(8);
    auto* heading = look::plainLabel(QStringLiteral("账号管理"), m_admin);
    heading->setObjectName(QStringLiteral("account-admin-heading"));
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    m_model = new AccountListModel(this);
    // The list reports a row, and manage opens the dialog for it.
    m_list = new AccountListView(*m_model, [this](int row) { manage(row); }, m_admin);
    adminLayout->addWidget(heading);
    adminLayout->addWidget(m_list);
    layout->addWidget(m_admin);
    layout->addStretch(1);

    render();
    // reload runs up to its first await at once, so the loading state is drawn before the
    // constructor returns. The returned task is not awaited.
    reload();
}

ServiceAccountPane::~ServiceAccountPane() { m_accounts.close(); }

// Maps state onto widgets. The refresh button is off and the bar is visible while loading, the
// error line shows only when m_error is set, and the card is shown only once a profile exists.
void ServiceAccountPane::render()
{
    m_refresh->setEnabled(!m_loading);
    m_progress->setVisible(m_loading);
    m_errorLine->setText(m_error);
    m_errorLine->setVisible(!m_error.isEmpty());
    m_card->setVisible(m_profile.has_value());
    if (m_profile) {
        m_state->setText(m_profile->enabled ? QStringLiteral("服务已开通") : QStringLiteral("等待开通或已停用"));
        m_questions->setText(QStringLiteral("今日提问 ") + countText(m_profile->questionsUsed) + QStringLiteral(" / ") +
                             limitText(m_profile->questionLimit));
        m_books->setText(QStringLiteral("今日新书 ") + countText(m_profile->booksUsed) + QStringLiteral(" / ") +
                         limitText(m_profile->bookLimit));
    }
    // With no profile yet, or a profile without admin, the account list stays hidden.
    m_admin->setVisible(m_profile && m_profile->admin);
    // Manage buttons fade and stop responding while any load or save is running.
    m_model->setManageEnabled(!m_loading);
}

QCoro::Task<void> ServiceAccountPane::reload()
{
    m_loading = true;
    m_error.clear();
    render();
    // The pane can be deleted while the await is pending, for example when its dialog is closed,
    // so `alive` is checked before any member is touched.
    const QPointer<ServiceAccountPane> alive(this);
    std::optional<ServiceAccounts::State> state;
    QString failure;
    try {
        // A UserError's own text is shown; any other exception gets a generic connection message.
        state = co_await m_accounts.load();
    } catch (const UserError& e) {
        failure = e.text();
    } catch (...) {
        failure = QStringLiteral("连接失败，请稍后重试。");
    }
    if (!alive) co_return;
    if (state) {
        m_profile = state->profile;
        m_model->setAccounts(state->accounts);
    } else {
        // The previous profile and list stay on screen.
        m_error = failure;
    }
    m_loading = false;
    render();
}

ServiceAccountDialog* ServiceAccountPane::manage(int row)
{
    // Returns null while loading or when the row is out of range, so no dialog is opened.
    if (m_loading || row < 0 || row >= m_model->rowCount()) return nullptr;
    auto* dialog = new ServiceAccountDialog(m_model->account(row), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // accepted is emitted before the close that deletes the dialog, so the dialog pointer is still
    // valid in this handler.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (const auto change = dialog->change()) apply(*change);
    });
    dialog->open();
    return dialog;
}

// On failure, loading stops, the error is shown and the previous list stays. On success, m_loading
// stays true straight into reload, so the buttons never come back on in between.
QCoro::Task<void> ServiceAccountPane::apply(AccountChange change)
{
    m_loading = true;
    render();
    const QPointer<ServiceAccountPane> alive(this);
    QString failure;
    try {
        co_await m_accounts.change(std::move(change));
    } catch (const UserError& e) {
        failure = e.text();
    } catch (...) {
        failure = QStringLiteral("保存失败，请重试。");
    }
    if (!alive) co_return;
    if (!failure.isEmpty()) {
        m_loading = false;
        m_error = failure;
        render();
        co_return;
    }
    // Reloading after a successful change shows the server's view of the accounts, not the values
    // that were typed.
    co_await reload();
}

QDialog* showServiceAccount(QWidget* context, const ConnectionSettings& settings, TimerSource& timers)
{
    auto* dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("account-centre"));
    dialog->setWindowTitle(QStringLiteral("账号与用量"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* pane = new ServiceAccountPane(settings, timers, dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane);
    // Closing the pane rejects the dialog, which deletes the dialog together with the pane.
    QObject::connect(pane, &ServiceAccountPane::closeRequested, dialog, &QDialog::reject);
    dialog->resize(900, 640);
    dialog->open();
    return dialog;
}

} // namespace kelvora
