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

    Json toJson() const;
    static Turn fromJson(const Json& value);   // throws FormatError
};

} // namespace kelvora
