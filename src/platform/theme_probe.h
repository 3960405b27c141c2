#pragma once

#include <QObject>
#include <QDBusVariant>
#include <QVariant>

class QWindow;

namespace kelvora {

// The desktop's light or dark preference (the XDG desktop portal's
// org.freedesktop.appearance color-scheme, else a ":dark" GTK_THEME), and
// its changes while the app runs.
class ThemeProbe : public QObject {
    Q_OBJECT

public:
    explicit ThemeProbe(QObject* parent = nullptr);

    bool dark() const { return m_dark; }

    // Asks the window manager to draw the window's frame dark or light, now
    // and whenever the preference changes (X11: _GTK_THEME_VARIANT).
    void follow(QWindow* window);

    // The portal's value: 1 prefers dark, 2 prefers light, 0 no preference.
    static bool darkFromPortal(const QVariant& value, bool fallback);

Q_SIGNALS:
    void changed(bool dark);

private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void set(bool dark);
    void decorate(QWindow* window) const;

    bool m_dark = false;
    QList<QWindow*> m_windows;
};

} // namespace kelvora
