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
    LedgerContent content;
    try {
        content = readLedgerContent(bytes);
    } catch (const FormatError&) {
        return 0;   // refused as a whole: nothing is written from it
    }
    // What was accepted is written again; reading that back must never fail.
    for (qsizetype i = 0; i < content.events.size(); ++i) {
        try {
            const CostEvent again = CostEvent::fromJson(parseJson(content.encoded[i]));
            if (again.toJsonBytes() != content.encoded[i]) std::abort();
        } catch (const FormatError&) {
            std::abort();
        }
        (void)content.events[i].statusText();
    }
    return 0;
}
