#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace kelvora {

class SoftButton;

// The account gate's screen when the account's secure storage cannot be
// read: the reason as one selectable text, and below it the ways on that
// touch nothing of the user's data: "解锁密钥环" (only when the desktop's
// keyring is there and its lock is the reason) and "重试".
class StorageErrorView : public QWidget {
    Q_OBJECT

public:
    static inline const QString unlockLabel = QStringLiteral("解锁密钥环");
    static inline const QString retryLabel = QStringLiteral("重试");

    struct State {
        QString text;
        bool canUnlock = false;
        bool busy = false;   // a try runs: no button answers until it ends
    };

    StorageErrorView(std::function<void()> unlock, std::function<void()> retry, QWidget* parent = nullptr);

    void draw(const State& state);

private:
    std::function<void()> m_unlockAction;
    std::function<void()> m_retryAction;
    QLabel* m_text = nullptr;
    SoftButton* m_unlock = nullptr;
    SoftButton* m_retry = nullptr;
};

} // namespace kelvora
