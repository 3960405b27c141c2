/*
 * Puts the app's content widget in a margin-free vertical layout, and after the first update
 * request handled while visible, optionally prints a one-line report and can queue a quit.
 * firstFrame is a plain function pointer that shows the window maximized.
 */
#include "host/host_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace kelvora::host {

HostWindow::HostWindow()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("content"));
    layout->addWidget(m_content);
}

void HostWindow::firstFrame(void* window)
{
    static_cast<HostWindow*>(window)->showMaximized();
}

bool HostWindow::event(QEvent* event)
{
    // The base class paints first, so the report follows the first painted frame.
    const bool handled = QWidget::event(event);
    // A top-level widget paints its whole tree while it handles UpdateRequest.
    if (event->type() == QEvent::UpdateRequest && !m_painted && isVisible()) {
        m_painted = true;
        const QString report = qEnvironmentVariable("KELVORA_REPORT_FIRST_FRAME");
        if (!report.isEmpty()) {
            std::printf("kelvora: first frame\n");
            std::fflush(stdout);
            if (report == QLatin1String("exit")) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    }
    return handled;
}

} // namespace kelvora::host
