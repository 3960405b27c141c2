#pragma once

#include "booktext/page_comparison.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelvora {

// A page of a book with its number (1-based).
struct NumberedPage {
    int number = 0;
    const ComparablePage* page = nullptr;
};

// The quote on pages whose text local recognition made, where it may stand
// with a few characters recognised wrongly (see ApproximateQuote): among the
// recognised ones of `pages`, the page where it stands closest, the lowest
// number among equals; none when it stands nowhere within the allowed edits
// (a quote under ten characters, in comparison form, never does). Pages
// that are not recognised are not looked at.
std::optional<int> closestRecognisedPage(const QList<NumberedPage>& pages, const QString& wanted);

// The same for a quote that runs on from the end of one page into the start
// of the next, for each pair of `pages` that follow one another and are both
// recognised (running feet and heads left out as for an exact match). The
// first page of the closest pair, the lowest among equals. A pair with a
// page of the text layer is left to the exact rule: the quote might then
// stand approximately on that page alone, which its rule does not allow.
std::optional<int> closestRecognisedBreak(const QList<NumberedPage>& pages, const QString& wanted);

} // namespace kelvora
