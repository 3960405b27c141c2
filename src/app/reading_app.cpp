#include "app/reading_app.h"

#include "app/library_home.h"
#include "app/look.h"

#include <QVBoxLayout>

namespace kelvora {

ReadingApp::ReadingApp(AppStore& store, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reading-app"));
    setWindowTitle(QStringLiteral("Kelvora · 私人阅读空间"));
    look::applyTo(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_home = new LibraryHome(store, this);
    layout->addWidget(m_home);
}

} // namespace kelvora
