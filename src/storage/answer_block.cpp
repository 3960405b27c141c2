#include "storage/answer_block.h"

namespace kelvora {

Json AnswerBlock::toJson() const
{
    Json json = Json::object();
    json["text"] = jsonText(text);
    json["quote"] = jsonText(quote);
    json["source"] = source.toJson();
    json["extractive"] = extractive;
    return json;
}

AnswerBlock AnswerBlock::fromJson(const Json& value)
{
    const Json& obj = requireObject(value, "block");
    AnswerBlock block;
    block.text = requireText(obj, "text");
    block.quote = requireText(obj, "quote");
    block.source = Source::fromJson(requireObjectField(obj, "source"));
    block.extractive = isExactlyTrue(obj, "extractive");
    return block;
}

} // namespace kelvora
