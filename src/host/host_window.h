#pragma once

#include <QWidget>

namespace kelvora::host {

// The main window: hidden until the app's first screen is in place, then
// shown maximized. KELVORA_REPORT_FIRST_FRAME=1 prints a line to standard
// output when the first frame has been painted ("exit" also quits then), for
// the start-up benchmark and the host tests.
class HostWindow : public QWidget {
    Q_OBJECT

public:
    HostWindow();
    QWidget* content() const { return m_content; }

    static void firstFrame(void* window);

protected:
    bool event(QEvent* event) override;

private:
    QWidget* m_content;
    bool m_painted = false;
};

} // namespace kelvora::host
