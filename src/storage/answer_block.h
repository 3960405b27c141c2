#pragma once

#include "storage/source.h"

namespace kelvora {

// One paragraph of an answer, bound to one passage.
struct AnswerBlock {
    QString text;             // the interpretation, or the quote when extractive
    QString quote;            // the whole text of the cited passage
    Source source;
    bool extractive = false;  // the interpretation failed the audit; the quote stands in

    template <typename Writer>
    void write(Writer& w) const
    {
        w.beginObject();
        w.key("text"), w.value(text);
        w.key("quote"), w.value(quote);
        w.key("source"), source.write(w);
        w.key("extractive"), w.value(extractive);
        w.endObject();
    }
    Json toJson() const { return toJsonDom(*this); }
    static AnswerBlock fromJson(const Json& value);       // throws FormatError
    static AnswerBlock fromJson(const JsonView& value);   // the same rules, on the fast reader
};

} // namespace kelvora
