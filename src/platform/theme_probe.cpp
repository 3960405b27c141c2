/*
 * Tracks the desktop's dark preference and mirrors it onto X11 window frames. The constructor
 * starts from GTK_THEME, asks the portal once with a two-second timeout, then subscribes to
 * SettingChanged. Each change goes through set(), which acts only on a real change: it redecorates
 * every followed window and emits changed(). Windows join through follow() and leave when they are
 * destroyed.
 */
#include "platform/theme_probe.h"

#include "platform/session_bus.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

namespace kelvora {
namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

QVariant unwrap(QVariant value)
{
    // The portal answers a variant inside a variant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    return value;
}

// Only a theme name ending exactly in ":dark", such as "Adwaita:dark", counts as dark; an unset
// variable means light.
bool darkFromEnvironment() { return qEnvironmentVariable("GTK_THEME").endsWith(QLatin1String(":dark")); }

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    // Passing 0 as only_if_exists makes the server create the atom when it lacks one; a null reply
    // gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

} // namespace

ThemeProbe::ThemeProbe(QObject* parent) : QObject(parent), m_dark(darkFromEnvironment())
{
    // Without a bus, the environment's answer stands and no connection is attempted.
    if (!sessionBusReachable()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusInterface settings(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                            QString::fromLatin1(settingsInterface), bus);
    settings.setTimeout(2000);
    const QDBusMessage reply = settings.call(QStringLiteral("Read"), QStringLiteral("org.freedesktop.appearance"),
                                             QStringLiteral("color-scheme"));
    // An error reply, such as when no portal is running, keeps the environment's value.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        m_dark = darkFromPortal(reply.arguments().constFirst(), m_dark);
    }
    bus.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                QString::fromLatin1(settingsInterface), QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
}

bool ThemeProbe::darkFromPortal(const QVariant& value, bool fallback)
{
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    // A non-number or an unknown scheme keeps the fallback: 0 with fallback true stays true.
    if (!ok) return fallback;
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return fallback;
}

void ThemeProbe::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return;
    set(darkFromPortal(value.variant(), darkFromEnvironment()));
}

void ThemeProbe::set(bool dark)
{
    // Skipping an unchanged value avoids repeated property writes and spurious changed() signals.
    if (dark == m_dark) return;
    m_dark = dark;
    for (QWindow* window : std::as_const(m_windows)) decorate(window);
    Q_EMIT changed(dark);
}

void ThemeProbe::follow(QWindow* window)
{
    m_windows.append(window);
    // Removing the window on destroyed keeps set() from decorating a dangling pointer.
    connect(window, &QObject::destroyed, this, [this, window] { m_windows.removeAll(window); });
    decorate(window);
}

void ThemeProbe::decorate(QWindow* window) const
{
    // Only an X11 window manager reads the hint; Wayland compositors and the
    // offscreen platform (which offers an X11 interface without a connection) do not.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return;
    const xcb_atom_t variant = atom(connection, "_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
    const QByteArray value = m_dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    // Format 8 makes the length count bytes: 4 for "dark" and 5 for "light". REPLACE overwrites
    // any earlier hint.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), variant, utf8, 8,
                        static_cast<uint32_t>(value.size()), value.constData());
    // Flushed so the hint reaches the window manager now, not with a later batch of requests.
    xcb_flush(connection);
}

} // namespace kelvora
