#pragma once

#include <QObject>

namespace kelvora {

// Dims the window behind every modal dialog with a translucent scrim (a
// child widget over the window, so no compositor is needed), and lifts it
// when the dialog goes. Installed once on the application.
class ModalScrim : public QObject {
    Q_OBJECT

public:
    static void install();
    static constexpr double opacity = 0.32;   // Material's scrim

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace kelvora
