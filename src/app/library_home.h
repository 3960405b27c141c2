#pragma once

#include <QWidget>

class QLabel;

namespace kelvora {

class AppStore;
class WorkspaceModeSwitch;

// The home screen's frame: the shelf column on the left (258 px, or 210 px
// in a window narrower than 900 px), the top bar and the main area.
class LibraryHome : public QWidget {
    Q_OBJECT

public:
    static constexpr int wideShelf = 258;
    static constexpr int narrowShelf = 210;
    static constexpr int wideWindow = 900;

    explicit LibraryHome(AppStore& store, QWidget* parent = nullptr);

    AppStore& store() const { return m_store; }
    QWidget* shelf() const { return m_shelf; }
    QWidget* topBar() const { return m_topBar; }
    QWidget* mainArea() const { return m_mainArea; }

    static int shelfWidthFor(int windowWidth) { return windowWidth >= wideWindow ? wideShelf : narrowShelf; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildShelf();
    QWidget* buildTopBar();

    AppStore& m_store;
    QWidget* m_shelf = nullptr;
    QWidget* m_topBar = nullptr;
    QWidget* m_mainArea = nullptr;
    WorkspaceModeSwitch* m_modeSwitch = nullptr;
};

} // namespace kelvora
