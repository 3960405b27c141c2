#pragma once

#include "core/clock.h"
#include "core/timestamp.h"
#include "storage/answer_block.h"
#include "storage/book.h"

#include <QList>

namespace kelvora {

// One question and its answer, as kept in the history. Built with designated
// initialisers: question, books, blocks and note are required; costOperation
// defaults to empty and date to the current local time.
struct Turn {
    QString question;
    QList<Book> books;
    QList<AnswerBlock> blocks;
    QString note;
    Timestamp date = appClock().now();
    QString costOperation;

    template <typename Writer>
    void write(Writer& w) const
    {
        w.beginObject();
        w.key("question"), w.value(question);
        w.key("books"), w.beginArray();
        for (const Book& book : books) book.write(w);
        w.endArray();
        w.key("blocks"), w.beginArray();
        for (const AnswerBlock& block : blocks) block.write(w);
        w.endArray();
        w.key("note"), w.value(note);
        w.key("date"), w.value(date.toIsoText());
        w.key("costOperation"), w.value(costOperation);
        w.endObject();
    }
    Json toJson() const { return toJsonDom(*this); }
    static Turn fromJson(const Json& value);       // throws FormatError
    static Turn fromJson(const JsonView& value);   // the same rules, on the fast reader
};

} // namespace kelvora
