#pragma once

#include <QWidget>

namespace kelvora {

class AppStore;
class LibraryHome;

// The signed-in root: fixes the look of every signed-in screen and shows the
// home screen over the profile's store. It keeps nothing of its own; the
// store belongs to whoever opened it.
class ReadingApp : public QWidget {
    Q_OBJECT

public:
    explicit ReadingApp(AppStore& store, QWidget* parent = nullptr);

    LibraryHome* home() const { return m_home; }

private:
    LibraryHome* m_home;
};

} // namespace kelvora
