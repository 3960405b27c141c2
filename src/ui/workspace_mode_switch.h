#pragma once

#include <QWidget>

#include <array>
#include <functional>

class QPushButton;

namespace kelvora {

// Three small buttons: 0 "阅读", 1 "搜索问答", 2 "分屏". The current mode's
// button is filled dark green with white text. Pressing any button, the
// current one included, calls the action with its mode.
class WorkspaceModeSwitch : public QWidget {
    Q_OBJECT

public:
    explicit WorkspaceModeSwitch(QWidget* parent = nullptr);

    void setMode(int mode);
    int mode() const { return m_mode; }
    void setAction(std::function<void(int)> action) { m_action = std::move(action); }

private:
    void restyle();

    std::array<QPushButton*, 3> m_buttons{};
    int m_mode = 1;
    std::function<void(int)> m_action;
};

} // namespace kelvora
