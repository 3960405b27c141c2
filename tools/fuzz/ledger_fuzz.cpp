// costs.json as any bytes: refused with a FormatError, or records that are
// written and read back as the same bytes.
#include "core/errors.h"
#include "costs/cost_ledger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const LedgerContent content = readLedgerContent(bytes);
        for (qsizetype i = 0; i < content.events.size(); ++i) {
            const CostEvent again = CostEvent::fromJson(parseJson(content.encoded[i]));
            if (again.toJsonBytes() != content.encoded[i]) std::abort();
            (void)content.events[i].statusText();
        }
    } catch (const FormatError&) {
    }
    return 0;
}
