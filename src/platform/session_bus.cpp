/*
 * Looks only at the environment and one socket path; a set address counts even when nothing
 * listens there.
 */
#include "platform/session_bus.h"

#include <QFile>
#include <QString>

namespace kelvora {

bool sessionBusReachable()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFile::exists(runtime + QStringLiteral("/bus"));
}

} // namespace kelvora
