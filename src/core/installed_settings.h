#pragma once

#include "core/endpoints.h"
#include "core/errors.h"

#include <QString>

#include <optional>
#include <utility>
#include <sys/types.h>

namespace kelvora {

// What the administrator of an installed copy may set without rebuilding:
// the managed service the app signs in with (and one more trusted CA for
// it). They live in one file, /etc/kelvora-app/app.conf, of "key=value"
// lines ('#' starts a comment):
//
//   managedServiceUrl=https://reading.example.org/kelvora-auth
//   extraCaFile=/etc/kelvora-app/ca.pem
//
// The folder is the app's own and readable by every user: the service's
// configuration in /etc/kelvora is root's alone.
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

inline const QString installedSettingsFile = QStringLiteral("/etc/kelvora-app/app.conf");
// Where copies set up earlier kept it.
inline const QString formerInstalledSettingsFile = QStringLiteral("/etc/kelvora/app.conf");

// A settings file that is there but refused. The text (for standard error)
// names the file and the reason; forUser() says the reason in Chinese for
// the sign-in screen.
class InstalledSettingsRefused : public FormatError {
public:
    InstalledSettingsRefused(const QString& text, QString forUser) : FormatError(text), m_forUser(std::move(forUser)) {}
    const QString& forUser() const { return m_forUser; }

private:
    QString m_forUser;
};

// The settings in `path`; none when there is no such file. Throws
// FormatError naming the reason when the file is there but refused.
// `trustedOwner` is root's id outside tests.
std::optional<InstalledSettings> readInstalledSettings(const QString& path, uid_t trustedOwner = 0);

// The settings file this machine uses: the app's own, or the former place
// when only that one is there.
QString chosenInstalledSettingsFile();

// The build's endpoints with the installed settings applied. A refused file
// changes no address; the reason goes to standard error for the
// administrator and, in Chinese and naming the file, to settingsProblem for
// the sign-in screen.
Endpoints withInstalledSettings(Endpoints endpoints, const QString& path);

} // namespace kelvora
