#pragma once

#include <QWidget>

namespace kelvora {

// Shown when the app cannot start its screens: three selectable lines that
// tell the user to keep their data, and nothing else.
class StartupFallback : public QWidget {
    Q_OBJECT

public:
    explicit StartupFallback(QWidget* parent = nullptr);
    static QString message();
};

} // namespace kelvora
