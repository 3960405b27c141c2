// Both JSON readers over any bytes: each either refuses the input with a
// FormatError or gives a value that can be written and read again.
#include "core/errors.h"
#include "core/json_fields.h"
#include "core/json_view.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace kelvora;

namespace {

void walk(const JsonView& value)
{
    switch (value.type()) {
    case JsonView::Type::String: (void)value.text(); break;
    case JsonView::Type::Integer: (void)value.integer(); break;
    case JsonView::Type::Double: (void)value.number(); break;
    case JsonView::Type::Array:
    case JsonView::Type::Object:
        for (const JsonView child : value) walk(child);
        break;
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::optional<Json> value;
    try {
        value = parseJson(bytes);
    } catch (const FormatError&) {
    }
    if (value) {
        const Json copy = *value;   // copying must never exhaust the stack
        // What was accepted is written again, and that must read back.
        try {
            if (copy.is_string()) (void)fromJsonText(copy);
        } catch (const FormatError&) {
        }
        try {
            if (parseJson(dumpJson(copy)) != copy) std::abort();
        } catch (const FormatError&) {
            std::abort();
        }
    }
    try {
        const JsonDocumentView document = JsonDocumentView::parse(bytes);
        walk(document.root());
    } catch (const FormatError&) {
    }
    return 0;
}
