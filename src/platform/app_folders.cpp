/*
 * Picks the first non-empty of LOCALAPPDATA, XDG_DATA_HOME and HOME's .local/share, falling back
 * to the current working directory.
 */
#include "platform/app_folders.h"

#include <QDir>

namespace kelvora {

QString localAppDataFolder()
{
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) return local;
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty()) return xdg;
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return home + QStringLiteral("/.local/share");
    return QDir::currentPath();
}

QString dataRoot() { return localAppDataFolder() + QStringLiteral("/Folvane"); }

} // namespace kelvora
