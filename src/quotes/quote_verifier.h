#pragma once

#include "storage/answer_block.h"
#include "storage/quote_check.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace kelvora {

class PageTextLibrary;

// Checks an answer block's quote against the local original of its book,
// everything that reads or compares on a worker. A PDF through the page
// texts of `library` (the candidate pages around the source's pages first,
// then the whole book); a text book against its UTF-8 text, its page being
// the reader's page that holds the quote. The file must be the book's
// indexed one (its content hash) when the book has one.
//
// `kept` is an outcome found before: while the same file is unchanged (the
// same path and stamp) it stands, and nothing is read.
QCoro::Task<QuoteCheck> checkQuote(std::shared_ptr<PageTextLibrary> library, AnswerBlock block, QString path,
                                   QuoteCheck kept);

// The reader's page (1-based) that holds `quote` in `text`, found verbatim
// or in comparison form; 0 when it is not there.
int textPageOf(const QString& text, const QString& quote);

} // namespace kelvora
