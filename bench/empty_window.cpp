// The reference for start-up: a minimal Qt Widgets program that shows an
// empty maximized window and reports its first painted frame. With --text it
// shows one line of Chinese text, to tell the cost of fonts from the rest.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class EmptyWindow : public QWidget {
protected:
    bool event(QEvent* event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::UpdateRequest && !m_reported && isVisible()) {
            m_reported = true;
            std::printf("kelvora: first frame\n");
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return handled;
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    EmptyWindow window;
    window.setGeometry(10, 10, 1280, 760);
    if (app.arguments().contains(QStringLiteral("--text"))) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("与书对话 · 先从书架选择一本书"), &window));
    }
    window.showMaximized();
    return app.exec();
}
