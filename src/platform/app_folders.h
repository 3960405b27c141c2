#pragma once

#include <QString>

namespace kelvora {

// The per-user folder under which the app keeps its data root "Folvane":
// LOCALAPPDATA when set, else the XDG data home, else the current directory.
QString localAppDataFolder();

// localAppDataFolder() + "/Folvane".
QString dataRoot();

} // namespace kelvora
