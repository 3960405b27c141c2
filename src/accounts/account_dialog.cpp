/*
 * Builds and opens the phone account dialog and runs its sign-out. The dialog shows the signed-in
 * number and closes before sign-out starts. signOutFrom then awaits PhoneAuth::signOut without the
 * dialog. Only if that throws does a TransientNotice appear over the window of the original
 * context, and a timer from the given TimerSource removes it after accountDialog::noticeTime.
 */
#include "accounts/account_dialog.h"

#include "accounts/phone_auth.h"
#include "ui/look.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace kelvora {
namespace {

// A short notice at the foot of a window that removes itself when its time
// is up (or goes with the window).
class TransientNotice : public QLabel {
public:
    TransientNotice(const QString& text, QWidget* window, TimerSource& timers) : QLabel(window)
    {
        setObjectName(QStringLiteral("account-notice"));
        setTextFormat(Qt::PlainText);
        setText(text);
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 10px 16px;")
                          .arg(look::cssColour(look::scheme().inverseSurface),
                               look::cssColour(look::scheme().onInverseSurface)));
        // The notice is 48 pixels narrower than the window, kept between 200 and 420: a 300-wide
        // window gives 252 and an x of 24, and a 1000-wide one gives 420 and an x of 290.
        const int width = std::min(420, std::max(200, window->width() - 48));
        setFixedWidth(width);
        adjustSize();
        // It sits 24 pixels above the window's bottom edge, but never above its top when the
        // window is shorter than the notice.
        move((window->width() - width) / 2, std::max(0, window->height() - height() - 24));
        raise();
        show();
        m_end = timers.start(accountDialog::noticeTime, [this] {
            hide();
            deleteLater();
        });
    }

private:
    // The notice owns this handle, so the handle is released when the label is deleted.
    std::unique_ptr<TimerSource::Handle> m_end;
};

// It takes a QPointer and raw pointers by value, not references, because the clicked lambda that
// starts it belongs to a dialog that deletes itself on close.
QCoro::Task<void> signOutFrom(QPointer<QWidget> context, PhoneAuth* auth, TimerSource* timers)
{
    try {
        co_await auth->signOut();
    } catch (...) {
        // The context may be gone by the time signOut fails, so the notice is placed only while it
        // still exists.
        if (context) new TransientNotice(accountDialog::signOutFailed, context->window(), *timers);
    }
}

} // namespace

void showAccount(QWidget* context, PhoneAuth& auth, TimerSource& timers)
{
    auto* dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("account-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("手机号账号"));
    dialog->setMinimumWidth(440);
    look::applyTo(dialog);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto* title = look::plainLabel(QStringLiteral("手机号账号"), dialog);
    QFont font = look::bodyFont();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    column->addWidget(title);
    auto* text = look::plainLabel(dialog);
    text->setObjectName(QStringLiteral("account-text"));
    text->setWordWrap(true);
    look::setBodyText(text, QStringLiteral("当前手机号：") + auth.phone()
                                + QStringLiteral("\n书籍和阅读记录保存在这台电脑。退出不会删除资料。"));
    column->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
    close->setObjectName(QStringLiteral("account-close"));
    // Only sign-out is the default button, so Enter signs out rather than closing.
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* signOut = new QPushButton(QStringLiteral("退出登录"), dialog);
    signOut->setObjectName(QStringLiteral("sign-out"));
    signOut->setDefault(true);
    const QPointer<QWidget> where(context);
    PhoneAuth* session = &auth;
    TimerSource* clock = &timers;
    QObject::connect(signOut, &QPushButton::clicked, dialog, [dialog, where, session, clock] {
        // Accepting first closes the dialog, which WA_DeleteOnClose then deletes; the sign-out
        // coroutine carries on with its own copies.
        dialog->accept();
        signOutFrom(where, session, clock);
    });
    row->addWidget(close);
    row->addWidget(signOut);
    column->addLayout(row);
    dialog->open();
}

} // namespace kelvora
