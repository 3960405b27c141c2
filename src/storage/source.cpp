#include "storage/source.h"

namespace kelvora {

namespace {

template <typename Node>
Source readSource(const Node& value)
{
    const auto& obj = requireObject(value, "source");
    Source source;
    source.id = requireText(obj, "id");
    source.book = Book::fromJson(requireObjectField(obj, "book"));
    source.text = requireText(obj, "text");
    source.pages = requireIntegerArray(obj, "pages");
    return source;
}

} // namespace

Source Source::fromJson(const Json& value) { return readSource(value); }

Source Source::fromJson(const JsonView& value) { return readSource(value); }

} // namespace kelvora
