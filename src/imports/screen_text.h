#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kelvora {

// A plain-text, word-wrapped label of the import screens: its object name,
// pixel size and text colour (ARGB).
QLabel* screenText(const QString& text, const QString& name, QWidget* parent, int pixelSize, quint32 colour);

} // namespace kelvora
