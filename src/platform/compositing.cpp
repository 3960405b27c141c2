/*
 * Answers yes on any platform other than xcb. Under X11, answers whether any client owns the first
 * screen's compositing-manager selection.
 */
#include "platform/compositing.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kelvora {

bool windowsComposited()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    // Without an X connection, compositing cannot be confirmed, so the answer is no.
    if (connection == nullptr) return false;
    // The selection of the first screen: the app's windows open there.
    const char* name = "_NET_WM_CM_S0";
    // only_if_exists is 1, so an atom never interned comes back as NONE: no manager ever claimed
    // it.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), &std::free);
    return owner && owner->owner != XCB_NONE;
}

} // namespace kelvora
