#include "storage/source.h"

namespace kelvora {

Json Source::toJson() const
{
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["book"] = book.toJson();
    json["text"] = jsonText(text);
    Json pageList = Json::array();
    for (const qint64 page : pages) pageList.push_back(page);
    json["pages"] = std::move(pageList);
    return json;
}

Source Source::fromJson(const Json& value)
{
    const Json& obj = requireObject(value, "source");
    Source source;
    source.id = requireText(obj, "id");
    source.book = Book::fromJson(requireObjectField(obj, "book"));
    source.text = requireText(obj, "text");
    source.pages = requireIntegerArray(obj, "pages");
    return source;
}

} // namespace kelvora
