// .env text as any bytes: every value read is kept exactly through the JSON
// form the protected store writes.
#include "core/text_rules.h"
#include "storage/connection_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = textFromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ConnectionSettings settings = parseEnv(text);
    const QString stored = settings.toJsonText();
    if (ConnectionSettings::fromJsonText(stored).toJsonText() != stored) std::abort();
    return 0;
}
