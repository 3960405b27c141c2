#pragma once

#include "core/endpoints.h"

#include <QString>

#include <optional>
#include <sys/types.h>

namespace kelvora {

// What the administrator of an installed copy may set without rebuilding:
// the managed service the app signs in with (and one more trusted CA for
// it). They live in one file, /etc/kelvora/app.conf, of "key=value" lines
// ('#' starts a comment):
//
//   managedServiceUrl=https://reading.example.org/kelvora-auth
//   extraCaFile=/etc/kelvora/ca.pem
//
// The session token and the phone number go wherever this points, so the
// file is taken only from the machine's administrator: it and its folder
// (and the CA file it names) must be owned by root and writable by nobody
// else, and it must not be a symbolic link. Nothing a user, a web page or a
// downloaded file can write reaches it.
struct InstalledSettings {
    QString managedServiceUrl;   // empty: the build's
    QString extraCaFile;         // empty: the build's
};

inline const QString installedSettingsFile = QStringLiteral("/etc/kelvora/app.conf");

// The settings in `path`; none when there is no such file. Throws
// FormatError naming the reason when the file is there but refused.
// `trustedOwner` is root's id outside tests.
std::optional<InstalledSettings> readInstalledSettings(const QString& path, uid_t trustedOwner = 0);

// The build's endpoints with the installed settings applied. A refused file
// changes nothing; the reason goes to standard error for the administrator.
Endpoints withInstalledSettings(Endpoints endpoints, const QString& path = installedSettingsFile);

} // namespace kelvora
