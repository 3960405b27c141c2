#pragma once

namespace kelvora {

// Whether a desktop session bus is there to ask: its address is set, or the
// user's runtime folder holds its socket. Asking without one would make
// libdbus start dbus-launch (a process and a bus of its own) behind our back.
bool sessionBusReachable();

} // namespace kelvora
