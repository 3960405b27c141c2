#pragma once

#include <QString>

namespace kelvora {

// Where the app's outside services live. Production values come from the
// build settings; tests install their own with ScopedEndpoints.
// The environment variable a development build takes the local services'
// CA from (scripts/run sets it); a release build never reads it.
inline constexpr const char* developmentCaVariable = "KELVORA_DEVELOPMENT_CA_FILE";

struct Endpoints {
    QString managedServiceUrl;   // the operator's managed service
    QString modelDomainSuffix;   // the model service's host must end with it
    QString cloudDomainSuffix;   // upload lease hosts must end with it
    QString priceRegionSuffix;   // hosts under it are priced by the ledger
    QString extraCaFile;         // one more trusted CA (PEM), or empty
    // Why the administrator's settings file was refused, in Chinese and
    // naming the file; empty when it was taken or there is none.
    QString settingsProblem;

    // The build's values; in a development build without a built-in CA,
    // the extra CA is the file named by the environment variable below.
    static Endpoints fromBuild();
    static const Endpoints& current();
};

// True when `host` is `domain` itself or a name under it. The comparison
// stops at a label boundary, so "evilaliyuncs.com" is not under
// "aliyuncs.com"; an empty domain contains nothing.
bool hostWithin(const QString& host, const QString& domain);
// True when `host` lies below the domain `suffix`, on a label boundary:
// "a.example.com" is below "example.com"; "badexample.com" and
// "example.com.evil" are not, nor is "example.com" itself. Case-insensitive.
bool hostBelowDomain(const QString& host, const QString& suffix);

class ScopedEndpoints {
public:
    explicit ScopedEndpoints(Endpoints endpoints);
    ~ScopedEndpoints();
    ScopedEndpoints(const ScopedEndpoints&) = delete;
    ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

private:
    const Endpoints* m_previous;
    Endpoints m_endpoints;
};

} // namespace kelvora
