#include "app/reading_app.h"

#include "accounts/account_dialog.h"

#include "home/library_home.h"
#include "ui/look.h"

#include <QVBoxLayout>

namespace kelvora {

ReadingApp::ReadingApp(AppStore& store, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reading-app"));
    setWindowTitle(QStringLiteral("Kelvora · 私人阅读空间"));
    look::applyTo(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window keeps the size the user gave it: a moment in which the panes
    // need more room (the source pane opening while the split view closes)
    // must not widen the window for good and push the answers off screen.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_home = new LibraryHome(store, this);
    layout->addWidget(m_home);
}

ReadingApp::ReadingApp(AppStore& store, PhoneAuth& session, QWidget* parent) : ReadingApp(store, parent)
{
    LibraryHome* home = m_home;
    m_home->setAccountAction([home, &session] { showAccount(home, session); });
}

} // namespace kelvora
