#include "ui/placeholder.h"

#include <QMessageBox>

namespace kelvora {

void showPlaceholder(QWidget* parent, const QString& what)
{
    auto* box = new QMessageBox(QMessageBox::Information, what, what + QStringLiteral("将在后续版本提供。"), QMessageBox::NoButton, parent);
    // Our own button text: the standard Ok button reads "OK" in English.
    box->addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
    box->setObjectName(QStringLiteral("placeholder"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace kelvora
