/*
 * Builds the app's look from one seed colour. It derives a light colour scheme once (with the page
 * colour as surface), and from it the palette, the style sheet and the state-layer tints.
 * applyToApplication sets these, the body font, the app style and the modal scrim on the whole
 * application. The file also holds helpers that keep labels and tooltips plain text, draw cached
 * icons from the icon font, and show password fields as bullets.
 */
#include "ui/look.h"
#include "ui/modal_scrim.h"

#include "ui/app_style.h"

#include <QApplication>
#include <QHash>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QTextDocument>
#include <QWidget>

namespace kelvora::look {
namespace {

// Takes the alpha from the top byte, so 0xFF… values are opaque.
QColor rgb(quint32 argb) { return QColor::fromRgba(argb); }

// Answers the password-character hint and hands every other question to the style it wraps.
class BulletPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returned) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter) return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

} // namespace

QColor mutedColour() { return rgb(scheme().onSurfaceVariant); }

QString cssColour(QRgb argb) { return rgb(argb).name(QColor::HexRgb); }

const ColorScheme& scheme()
{
    // Built on the first call only; C++ makes that first initialisation happen once even across
    // threads.
    static const ColorScheme s = [] {
        ColorScheme generated = ColorScheme::lightFromSeed(seedColor);
        generated.surface = pageColor;
        return generated;
    }();
    return s;
}

QStringList fontFamilies()
{
    // The Simplified Chinese faces are named outright: left to fontconfig, the
    // face for Chinese text follows the user's locale (WenQuanYi under C or
    // en_US, which has no bold, so semi-bold titles came out regular).
    return {QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei")};
}

QFont bodyFont()
{
    QFont font;
    font.setFamilies(fontFamilies());
    font.setPixelSize(14);
    return font;
}

void setBodyText(QLabel* label, const QString& text)
{
    // The text is escaped before it is wrapped in rich text, so its own "<" and "&" show as typed.
    // Line breaks become <br> because rich text would merge them into spaces.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<div style=\"line-height:160%\">%1</div>").arg(html));
    // The unescaped text is kept for callers that need the words, not the markup.
    label->setProperty("plainText", text);
}

QLabel* plainLabel(QWidget* parent) { return plainLabel(QString(), parent); }

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void hideAsBullets(QLineEdit* field)
{
    field->setEchoMode(QLineEdit::Password);
    auto* bullets = new BulletPasswordStyle;
    // Owned by the field, so the style goes when the field does.
    bullets->setParent(field);
    field->setStyle(bullets);
}

QString plainToolTip(const QString& text)
{
    // Tooltips guess the format: text that could pass for markup is escaped
    // and marked as rich, so it shows as written.
    if (!Qt::mightBeRichText(text)) return text;
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>%1</qt>").arg(html);
}

QString iconFontFamily()
{
    static const QString family = [] {
        // Both paths are tried in order, and the first that loads supplies its first family name.
        const QStringList candidates = {
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
            QStringLiteral("/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf")};
        for (const QString& path : candidates) {
            const int id = QFontDatabase::addApplicationFont(path);
            if (id >= 0) return QFontDatabase::applicationFontFamilies(id).value(0);
        }
        // Neither file loaded: the family is asked for by name, which may match an installed face.
        return QStringLiteral("Material Icons");
    }();
    return family;
}

QIcon icon(char16_t glyph, QColor color, int pixelSize)
{
    // Screens ask for the same few icons again and again (every redraw of a
    // button paints its icon): draw each once.
    static QHash<QString, QIcon> drawn;
    // One entry per glyph, colour (with alpha) and size. Entries are never removed, so the cache
    // grows with each new combination.
    const QString key = QStringLiteral("%1-%2-%3").arg(int(glyph)).arg(color.rgba()).arg(pixelSize);
    const auto cached = drawn.constFind(key);
    if (cached != drawn.constEnd()) return *cached;
    // Drawn at device pixels: a 17 px icon at ratio 2 is a 34×34 pixmap that reports 17×17 logical
    // pixels. With no application object, the ratio is 1.
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(iconFontFamily());
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, QString(QChar(glyph)));
    painter.end();
    const QIcon result(pixmap);
    drawn.insert(key, result);
    return result;
}

QPalette palette()
{
    const ColorScheme& s = scheme();
    QPalette palette;
    palette.setColor(QPalette::Window, rgb(pageColor));
    palette.setColor(QPalette::Base, rgb(0xFFFFFFFF));
    palette.setColor(QPalette::AlternateBase, rgb(s.surfaceVariant));
    palette.setColor(QPalette::WindowText, rgb(seedColor));
    palette.setColor(QPalette::Text, rgb(seedColor));
    palette.setColor(QPalette::ButtonText, rgb(seedColor));
    palette.setColor(QPalette::Button, rgb(pageColor));
    palette.setColor(QPalette::Highlight, rgb(s.primaryContainer));
    palette.setColor(QPalette::HighlightedText, rgb(s.onPrimaryContainer));
    palette.setColor(QPalette::PlaceholderText, rgb(s.onSurfaceVariant));
    palette.setColor(QPalette::ToolTipBase, rgb(s.inverseSurface));
    palette.setColor(QPalette::ToolTipText, rgb(s.onInverseSurface));
    palette.setColor(QPalette::Link, rgb(s.primary));
    // Disabled text in all three roles is the seed colour at 38% opacity, not a separate grey.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor faded = rgb(seedColor);
        faded.setAlphaF(0.38);
        palette.setColor(QPalette::Disabled, role, faded);
    }
    return palette;
}

// Returns "#AARRGGBB", a form style sheets read with its alpha; a plain name would drop the tint.
QString stateLayer(double opacity)
{
    QColor layer = rgb(scheme().primary);
    layer.setAlphaF(opacity);
    return layer.name(QColor::HexArgb);
}

QString focusLayerColour() { return stateLayer(0.12); }

QString hoverLayerColour() { return stateLayer(0.06); }

QString flatButtonStateRules()
{
    return QStringLiteral("QPushButton:hover { background: %1; }"
                          "QPushButton:focus { background: %2; }")
        .arg(hoverLayerColour(), focusLayerColour());
}

QString styleSheet()
{
    const ColorScheme& s = scheme();
    // Scroll-bar handles are the text colour at 28% opacity, and 50% under the pointer or while
    // dragged.
    QColor handle = rgb(seedColor);
    handle.setAlphaF(0.28);
    QColor handleHover = rgb(seedColor);
    handleHover.setAlphaF(0.5);
    const QString handleColour = handle.name(QColor::HexArgb);
    const QString handleHoverColour = handleHover.name(QColor::HexArgb);
    return QStringLiteral(
               "QLineEdit, QPlainTextEdit, QTextEdit { border: none; padding: 4px 6px; background: %1;"
               " selection-background-color: %2; color: %3; }"
               "QToolTip { background: %4; color: %5; border: none; padding: 4px 8px; }"
               "QScrollArea { border: none; background: transparent; }"
               // Thin scroll bars without arrow buttons, the handle a tint of the text colour.
               "QScrollBar:vertical { width: 8px; background: transparent; margin: 2px 0; border: none; }"
               "QScrollBar:horizontal { height: 8px; background: transparent; margin: 0 2px; border: none; }"
               "QScrollBar::handle:vertical { background: %7; border-radius: 3px; min-height: 32px; margin: 0 1px; }"
               "QScrollBar::handle:horizontal { background: %7; border-radius: 3px; min-width: 32px; margin: 1px 0; }"
               "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %8; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
               "QMenu { background: %1; border: 1px solid %6; padding: 4px; }"
               "QMenu::item { padding: 6px 18px; color: %3; }"
               "QMenu::item:selected { background: %2; }"
               "QMessageBox QPushButton, QDialog QPushButton { min-width: 72px; padding: 7px 16px; border-radius: 10px;"
               " border: 1px solid %6; background: %1; color: %3; }"
               "QMessageBox QPushButton:default, QDialog QPushButton:default { background: %3; color: white; border-color: %3; }"
               "QMessageBox QPushButton:focus, QDialog QPushButton:focus { border: 2px solid %9; }"
               // Buttons take focus from the keyboard only (AppStyle), so this shows where Tab has gone.
               "QPushButton:focus { background: %10; border-radius: 6px; }")
        .arg(cssColour(0xFFFFFFFF), cssColour(s.primaryContainer), cssColour(seedColor), cssColour(s.inverseSurface), cssColour(s.onInverseSurface),
             cssColour(s.outlineVariant), handleColour, handleHoverColour, cssColour(s.primary))
        .arg(focusLayerColour());
}

void applyToApplication()
{
    // Set on the application, not on a root widget: a widget with a style sheet
    // of its own does not pass its parent's palette or font on to its children,
    // so a look set on the root stopped at the first styled card.
    // The style sheet wraps whatever style the application has: install ours once, underneath it.
    static QPointer<AppStyle> style;
    // The QPointer is null again if the style is deleted, so a lost style is put back on the next
    // call. Palette, font and sheet are set on every call.
    if (!style) {
        style = new AppStyle;
        QApplication::setStyle(style);
    }
    QApplication::setPalette(palette());
    QApplication::setFont(bodyFont());
    qApp->setStyleSheet(styleSheet());
    // Installs only once, so repeated calls add no extra filters.
    ModalScrim::install();
}

void applyTo(QWidget* root)
{
    applyToApplication();
    root->setPalette(palette());
    // Without auto-fill the root would not paint its palette's page colour behind its children.
    root->setAutoFillBackground(true);
    root->setFont(bodyFont());
}

} // namespace kelvora::look
