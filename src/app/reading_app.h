#pragma once

#include <QWidget>

namespace kelvora {

class AppStore;
class LibraryHome;
class PhoneAuth;

// The signed-in root: fixes the look of every signed-in screen and shows the
// home screen over the profile's store. It keeps nothing of its own; the
// store and the session belong to whoever opened them.
class ReadingApp : public QWidget {
    Q_OBJECT

public:
    explicit ReadingApp(AppStore& store, QWidget* parent = nullptr);
    // Signed in with a phone account: the home screen's account entry opens
    // the account dialog of `session`.
    ReadingApp(AppStore& store, PhoneAuth& session, QWidget* parent = nullptr);

    LibraryHome* home() const { return m_home; }

private:
    LibraryHome* m_home;
};

} // namespace kelvora
