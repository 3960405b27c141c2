#pragma once

#include "core/json_fields.h"
#include "storage/file_stamp.h"

#include <QString>

namespace kelvora {

// Where an answer block's quote stands against the local original of its
// book, as found by checking it there: on which page, and in what state the
// file was when it was checked (a changed file is checked again).
struct QuoteCheck {
    enum class State {
        Checking,      // not known yet
        Verified,      // the whole quote is on `page` (or runs on into the next)
        Partial,       // at least two of its pieces are on `page`, or all of it with a few
                       // characters differing on a page recognised locally
        NotFound,      // nowhere in the local original
        FileDiffers,   // the local file is not the indexed one
        FileMissing,   // no local file
        Unreadable,    // a file that is there but cannot be read
    };

    State state = State::Checking;
    int page = 0;      // 1-based; for NotFound in a PDF the candidate page; 0 when there is none
    QString path;      // the local file that was checked
    FileStamp stamp;   // that file when it was checked
    // Located in a page text recognised from the page's image on this
    // computer, which may differ from the print in a character here and there.
    bool recognised = false;

    bool settled() const { return state != State::Checking; }
    bool located() const { return state == State::Verified || state == State::Partial; }
    bool operator==(const QuoteCheck&) const = default;

    Json toJson() const;
    static QuoteCheck fromJson(const Json& value);   // throws FormatError
};

} // namespace kelvora
