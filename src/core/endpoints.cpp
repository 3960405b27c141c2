#include "core/endpoints.h"

#include "core/installed_settings.h"

#include <kelvora/build_settings.h>

namespace kelvora {
namespace {

const Endpoints& buildEndpoints()
{
    // An installed copy may be pointed at another managed service by the
    // machine's administrator (core/installed_settings.h).
    static const Endpoints endpoints = withInstalledSettings(Endpoints::fromBuild(), chosenInstalledSettingsFile());
    return endpoints;
}

const Endpoints* currentEndpoints = nullptr;

} // namespace

Endpoints Endpoints::fromBuild()
{
    QString extraCa = QString::fromUtf8(build::extraCaFile);
    // A development build reaches only local services (*.localhost); the CA
    // that scripts/run made for them is handed over at run time rather than
    // built in, so a package never names a file of the building machine.
    if (extraCa.isEmpty() && build::developmentBuild) extraCa = qEnvironmentVariable(developmentCaVariable);
    return Endpoints{
        QString::fromUtf8(build::managedServiceUrl), QString::fromUtf8(build::modelDomainSuffix),
        QString::fromUtf8(build::cloudDomainSuffix), QString::fromUtf8(build::priceRegionSuffix), extraCa};
}

const Endpoints& Endpoints::current() { return currentEndpoints != nullptr ? *currentEndpoints : buildEndpoints(); }

bool hostBelowDomain(const QString& host, const QString& suffix)
{
    if (host.isEmpty() || suffix.isEmpty()) return false;
    return host.toLower().endsWith(QLatin1Char('.') + suffix.toLower());
}

ScopedEndpoints::ScopedEndpoints(Endpoints endpoints)
    : m_previous(currentEndpoints), m_endpoints(std::move(endpoints))
{
    currentEndpoints = &m_endpoints;
}

ScopedEndpoints::~ScopedEndpoints() { currentEndpoints = m_previous; }

bool hostWithin(const QString& host, const QString& domain)
{
    return (!domain.isEmpty() && host.compare(domain, Qt::CaseInsensitive) == 0) || hostBelowDomain(host, domain);
}

} // namespace kelvora
