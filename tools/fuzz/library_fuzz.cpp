// library.json as any bytes: the reader keeps what it could read and says why
// it stopped; whatever it kept is written and read back unchanged.
#include "storage/library_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const LibraryReading reading = readLibrary(bytes);
    if (reading.failure) return 0;
    const QByteArray written = reading.document.encode();
    const LibraryReading again = readLibrary(written);
    if (again.failure || again.document.encode() != written) std::abort();
    return 0;
}
