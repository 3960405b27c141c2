/*
 * Shows a non-blocking information box, titled with the feature's name, that deletes itself once
 * it is closed.
 */
#include "app/placeholder.h"

#include <QMessageBox>

namespace kelvora {

void showPlaceholder(QWidget* parent, const QString& what)
{
    auto* box = new QMessageBox(QMessageBox::Information, what, what + QStringLiteral("将在后续版本提供。"), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("placeholder"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace kelvora
