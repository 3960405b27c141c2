#pragma once

#include <QString>

class QWidget;

namespace kelvora {

// Stands in for a pane or dialog that a later version provides: a plain,
// non-blocking notice naming it.
void showPlaceholder(QWidget* parent, const QString& what);

} // namespace kelvora
