// An HTTP answer as any bytes, fed in pieces the way a socket delivers them:
// refused with a NetworkError or complete within the caps.
#include "core/errors.h"
#include "core/http_answer_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the piece size, so splits fall everywhere.
    const std::size_t piece = 1 + data[0] % 97;
    HttpAnswerParser parser;
    try {
        for (std::size_t at = 1; at < size; at += piece) {
            const std::size_t n = std::min(piece, size - at);
            if (parser.feed(QByteArrayView(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n)))) break;
        }
        if (parser.finish()) {
            if (parser.takeBody().size() > HttpAnswerParser::maxBodyBytes) std::abort();
        }
    } catch (const NetworkError&) {
    }
    return 0;
}
