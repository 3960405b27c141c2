/*
 * Reads an answer block from either JSON representation. Both fromJson overloads share one
 * template, so the full tree and the fast reader apply the same rules to text, quote, source and
 * the extractive flag.
 */
#include "storage/answer_block.h"

namespace kelvora {

namespace {

template <typename Node>
AnswerBlock readAnswerBlock(const Node& value)
{
    const auto& obj = requireObject(value, "block");
    AnswerBlock block;
    block.text = requireText(obj, "text");
    block.quote = requireText(obj, "quote");
    block.source = Source::fromJson(requireObjectField(obj, "source"));
    block.extractive = isExactlyTrue(obj, "extractive");
    return block;
}

} // namespace

AnswerBlock AnswerBlock::fromJson(const Json& value) { return readAnswerBlock(value); }

AnswerBlock AnswerBlock::fromJson(const JsonView& value) { return readAnswerBlock(value); }

} // namespace kelvora
