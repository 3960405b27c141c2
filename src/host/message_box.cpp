/*
 * Shows a modal information box. When the dialog-log variable names a file, it first appends a
 * "caption<TAB>text" line to it and queues an accept, so exec() returns without any click.
 */
#include "host/message_box.h"

#include <QFile>
#include <QMessageBox>
#include <QTimer>

namespace kelvora::host {

void showInformation(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
    const QString log = qEnvironmentVariable("KELVORA_DIALOG_LOG");
    if (!log.isEmpty()) {
        QFile file(log);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write((caption + u'\t' + text + u'\n').toUtf8());
        QTimer::singleShot(0, &box, &QMessageBox::accept);
    }
    box.exec();
}

} // namespace kelvora::host
