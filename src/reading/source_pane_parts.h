#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QWidget;

// The pieces both source panes are built from.
namespace kelvora::sourcePane {

// The book's title (with its icon when `withIcon`), elided, and the button
// "关闭原文" that calls `onClose`.
QWidget* headerRow(const QString& title, bool withIcon, const std::function<void()>& onClose, QWidget* parent);
// A plain-text label that wraps, named `name`.
QLabel* wrapped(const QString& text, const char* name, QWidget* parent);
// Gives `label` the colour `argb` at `pixelSize`.
void tint(QLabel* label, quint32 argb, int pixelSize = 13);
// Where a pane tells why it cannot show the source, centred and selectable.
QLabel* failureLabel(const char* name, QWidget* parent);
// Read-only text the user can select with mouse and keyboard.
QPlainTextEdit* selectableText(const QString& text, const char* name, QWidget* parent);
// A spinner with `text` under it (none when empty), centred.
QWidget* progress(const QString& text, QWidget* parent);

} // namespace kelvora::sourcePane
