#include "storage/turn.h"

namespace kelvora {

Json Turn::toJson() const
{
    Json json = Json::object();
    json["question"] = jsonText(question);
    Json bookList = Json::array();
    for (const Book& book : books) bookList.push_back(book.toJson());
    json["books"] = std::move(bookList);
    Json blockList = Json::array();
    for (const AnswerBlock& block : blocks) blockList.push_back(block.toJson());
    json["blocks"] = std::move(blockList);
    json["note"] = jsonText(note);
    json["date"] = jsonText(date.toIsoText());
    json["costOperation"] = jsonText(costOperation);
    return json;
}

Turn Turn::fromJson(const Json& value)
{
    const Json& obj = requireObject(value, "turn");
    Turn turn;
    turn.question = requireText(obj, "question");
    for (const Json& book : requireArray(obj, "books")) turn.books.append(Book::fromJson(book));
    for (const Json& block : requireArray(obj, "blocks")) turn.blocks.append(AnswerBlock::fromJson(block));
    turn.note = requireText(obj, "note");
    turn.date = Timestamp::parseIso(requireText(obj, "date"));
    turn.costOperation = optionalText(obj, "costOperation");
    return turn;
}

} // namespace kelvora
