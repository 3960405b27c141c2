#pragma once

#include "ui/tonal_color.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>

class QLabel;
class QLineEdit;
class QWidget;

namespace kelvora::look {

inline constexpr QRgb seedColor = 0xFF243D34;   // dark green: text, primary fills
inline constexpr QRgb pageColor = 0xFFF7F6F1;   // warm off-white: page and surface
inline constexpr QRgb dangerColor = 0xFFBA1A1A;  // destructive actions

// The light scheme generated from the seed, with the page colour as surface.
const ColorScheme& scheme();

// Secondary text and icons: the scheme's onSurfaceVariant.
QColor mutedColour();

// A scheme colour as a style-sheet colour name ("#rrggbb").
QString cssColour(QRgb argb);

// "Microsoft YaHei" with the CJK faces a Linux desktop has instead.
QStringList fontFamilies();
QFont bodyFont();   // 14 px

// The signed-in look, application-wide: palette, font (with the CJK face
// named, whatever the locale) and the style sheet (dense, borderless text
// inputs, thin scroll bars, dialog buttons).
void applyToApplication();
QPalette palette();
QString styleSheet();

// Material state layers in the primary colour, as #AARRGGBB for style sheets:
// the tint a control takes under keyboard focus, and under the pointer.
QString focusLayerColour();
QString hoverLayerColour();

// Those two layers as style-sheet rules for a flat QPushButton, to follow the
// button's own rules.
QString flatButtonStateRules();

// The look application-wide, and the page background on `root`.
void applyTo(QWidget* root);

// Shows `text` in a label as body text: 1.6 times the font size between
// lines. The plain text stays in the label's "plainText" property.
void setBodyText(QLabel* label, const QString& text);

// Every label of the app: plain text, whatever the text looks like. Titles,
// questions, passages and service messages are never taken for markup.
QLabel* plainLabel(QWidget* parent);
QLabel* plainLabel(const QString& text, QWidget* parent);

// A tooltip that shows `text` as it is, even when it looks like markup.
QString plainToolTip(const QString& text);

// Hides what is typed into `field` as one "•" per character, whatever the
// platform's style would use (its default disc is as tall as a capital).
void hideAsBullets(QLineEdit* field);

// Material icons, drawn from the icon font in the given colour.
QIcon icon(char16_t glyph, QColor color, int pixelSize);
QString iconFontFamily();

namespace glyph {
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t upload = 0xE2C6;
inline constexpr char16_t wallet = 0xE850;
inline constexpr char16_t book = 0xEA19;
inline constexpr char16_t search = 0xE8B6;
inline constexpr char16_t checkCircle = 0xE86C;
inline constexpr char16_t emptyCircle = 0xE836;
inline constexpr char16_t moreHorizontal = 0xE5D3;
inline constexpr char16_t tune = 0xE429;
inline constexpr char16_t person = 0xE7FD;
inline constexpr char16_t speechBubble = 0xE0CB;
inline constexpr char16_t fullScreen = 0xE5D0;
inline constexpr char16_t exitFullScreen = 0xE5D1;
inline constexpr char16_t arrowUpward = 0xE5D8;
inline constexpr char16_t stop = 0xE047;
inline constexpr char16_t receipt = 0xE8B0;
inline constexpr char16_t copy = 0xE14D;
inline constexpr char16_t openInNew = 0xE89E;
inline constexpr char16_t info = 0xE88F;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t chevronLeft = 0xE5CB;
inline constexpr char16_t chevronRight = 0xE5CC;
inline constexpr char16_t arrowForward = 0xE5C8;
inline constexpr char16_t zoomIn = 0xE8FF;
inline constexpr char16_t zoomOut = 0xE900;
inline constexpr char16_t textIncrease = 0xEAE2;
inline constexpr char16_t textDecrease = 0xEADD;
inline constexpr char16_t bookmark = 0xE866;
inline constexpr char16_t bookmarkAdd = 0xE598;
inline constexpr char16_t bookmarks = 0xE98B;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t deleteOutline = 0xE92E;
inline constexpr char16_t expandMore = 0xE5CF;
inline constexpr char16_t expandLess = 0xE5CE;
inline constexpr char16_t refresh = 0xE5D5;
} // namespace glyph

} // namespace kelvora::look
