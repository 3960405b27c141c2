#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QWidget>

namespace kelvora::test {

// Lets queued redraws and finished work run for a few turns of the event
// loop; never waits. With `deferredDeletes`, objects given to deleteLater()
// go too (outside a running event loop they would wait for it).
inline void settleEvents(bool deferredDeletes = false)
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        if (deferredDeletes) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Saves a picture of `widget` as NAME.png when KELVORA_SCREENSHOTS names a folder.
inline void saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!folder.isEmpty() && widget != nullptr) widget->grab().save(folder + "/" + name + ".png");
}

} // namespace kelvora::test
