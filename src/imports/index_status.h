#pragma once

#include <QLatin1String>
#include <QString>

namespace kelvora {

// Whether a status of the cloud's index listing says the file's indexing
// failed (any status holding "FAIL" or "ERROR"). A run that reads one stops;
// a retry of a task stopped on one asks for a fresh index job.
inline bool indexStatusShowsFailure(const QString& status)
{
    return status.contains(QLatin1String("FAIL")) || status.contains(QLatin1String("ERROR"));
}

} // namespace kelvora
