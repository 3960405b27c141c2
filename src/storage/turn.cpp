/*
 * Reads a Turn from either JSON representation through one template; question, books, blocks, note
 * and date are required, and the date is parsed from ISO text.
 */
#include "storage/turn.h"

namespace kelvora {

namespace {

template <typename Node>
Turn readTurn(const Node& value)
{
    const auto& obj = requireObject(value, "turn");
    Turn turn;
    turn.question = requireText(obj, "question");
    for (const auto& book : requireArray(obj, "books")) turn.books.append(Book::fromJson(book));
    for (const auto& block : requireArray(obj, "blocks")) turn.blocks.append(AnswerBlock::fromJson(block));
    turn.note = requireText(obj, "note");
    turn.date = Timestamp::parseIso(requireText(obj, "date"));
    // A missing costOperation leaves it empty instead of failing the turn.
    turn.costOperation = optionalText(obj, "costOperation");
    return turn;
}

} // namespace

Turn Turn::fromJson(const Json& value) { return readTurn(value); }

Turn Turn::fromJson(const JsonView& value) { return readTurn(value); }

} // namespace kelvora
