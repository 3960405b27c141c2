/*
 * Builds the user agreement and the privacy policy from fixed paragraphs and shows either one in a
 * dialog. The operator's name and contact address are read from environment variables each time a
 * text is built, with Chinese defaults when a variable is unset. showPolicy creates its dialog on
 * the heap, opens it without blocking and lets it delete itself when closed, so callers keep no
 * pointer to it.
 */
#include "accounts/policy_dialog.h"

#include "ui/look.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// Reads the variable on every call and trims surrounding whitespace. If the variable is unset or
// holds only whitespace, the given default is returned instead.
QString setting(const char* variable, const QString& otherwise)
{
    const QString value = qEnvironmentVariable(variable).trimmed();
    return value.isEmpty() ? otherwise : value;
}

// Neither value is cached, so a changed environment shows up in the next text that is built.
QString operatorName() { return setting(operatorNameVariable, QStringLiteral("本服务的运营方")); }
QString operatorContact() { return setting(operatorContactVariable, QStringLiteral("运营方公布的联系地址")); }

// This line closes both texts.
const QString versionLine = QStringLiteral("版本：2026-10-22");

} // namespace

// Joins the paragraphs with a blank line between each pair. In paragraph six, the two-argument arg
// fills %1 with the contact and %2 with the name.
QString agreementText()
{
    return QStringList{
        QStringLiteral("欢迎使用 Kelvora。登录前请阅读本协议。"),
        QStringLiteral("一、请仅使用您本人有权使用的手机号登录。验证码验证通过后，未注册的手机号将自动注册新账号，已注册的手机号进入其原有账号。"),
        QStringLiteral("二、登录不会把书籍备份到云端。书籍、阅读记录和书签保存在这台电脑上，请自行妥善保管本机资料。"),
        QStringLiteral("三、不得利用短信接口进行轰炸、攻击或冒充他人。"),
        QStringLiteral("四、短信登录由 Ostrel 提供；模型服务由%1提供并承担费用，账号是否开通及其额度由管理员决定。").arg(operatorName()),
        QStringLiteral("五、登录不代表购买任何付费套餐。"),
        QStringLiteral("六、手机号无法继续使用时，请通过%1联系%2并证明身份；仅知道旧手机号并不能取得账号。")
            .arg(operatorContact(), operatorName()),
        versionLine,
    }
        .join(QStringLiteral("\n\n"));
}

QString privacyText()
{
    return QStringList{
        QStringLiteral("本政策说明%1如何处理您的信息。").arg(operatorName()),
        QStringLiteral("一、为提供账号服务，我们保存手机号、随机账号 ID、登录有效期和同意记录。"),
        QStringLiteral("二、手机号会提交给阿里云短信服务，用于发送验证码。验证码只以摘要形式保存；用于限制滥用的发送记录在两天后删除。"),
        QStringLiteral("三、书籍、阅读进度、书签和提问都保存在这台电脑上，不会因为手机号登录而上传或同步。"),
        QStringLiteral("四、当您导入书籍或提问时，书籍文件会提交到运营方的百炼服务，问题及所需的原文片段会经过运营方服务器；服务器保存资源归属、用量以及用于避免重复调用的请求结果，不同账号之间由服务器权限隔离。"),
        QStringLiteral("五、登录凭据在这台电脑上由 Windows 安全存储保护；但同一 Windows 用户仍可打开本机的书籍文件，账号隔离不等于文件加密。"),
        QStringLiteral("六、如需查询、更正或删除账号资料，请通过%1联系我们。删除本机书籍前请先备份。").arg(operatorContact()),
        versionLine,
    }
        .join(QStringLiteral("\n\n"));
}

// Uses WA_DeleteOnClose together with open() rather than exec(). The call returns at once, the
// dialog is window-modal, and it frees itself when closed.
void showPolicy(QWidget* parent, bool privacy)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("policy-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = privacy ? QStringLiteral("隐私政策") : QStringLiteral("用户协议");
    dialog->setWindowTitle(title);
    dialog->resize(480, 520);
    look::applyTo(dialog);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* heading = look::plainLabel(title, dialog);
    QFont font = look::bodyFont();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    column->addWidget(heading);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    // The label sits inside a resizable scroll area, so it takes the viewport's width. Word wrap
    // therefore follows the dialog's width, and only vertical overflow scrolls.
    auto* text = look::plainLabel(privacy ? privacyText() : agreementText(), scroll);
    text->setObjectName(QStringLiteral("policy-text"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(0, 0, 8, 0);
    scroll->setWidget(text);
    // Stretch factor 1 gives all spare height to the text, so the heading and the button row keep
    // their natural size.
    column->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("知道了"), dialog);
    ok->setObjectName(QStringLiteral("policy-ok"));
    ok->setDefault(true);
    // Accepting closes the dialog, and WA_DeleteOnClose then deletes it.
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
    column->addLayout(row);
    dialog->open();
}

} // namespace kelvora
