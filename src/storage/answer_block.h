#pragma once

#include "storage/source.h"

namespace kelvora {

// One paragraph of an answer, bound to one passage.
struct AnswerBlock {
    QString text;             // the interpretation, or the quote when extractive
    QString quote;            // the whole text of the cited passage
    Source source;
    bool extractive = false;  // the interpretation failed the audit; the quote stands in

    Json toJson() const;
    static AnswerBlock fromJson(const Json& value);   // throws FormatError
};

} // namespace kelvora
