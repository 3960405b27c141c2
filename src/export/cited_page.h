#pragma once

#include "storage/quote_check.h"

#include <QString>

#include <optional>

namespace kelvora {

// The page of a quote as its check on the local original found it: "第 77 页"
// when the whole quote is there, "第 77 页（部分相符）" when only pieces of it
// are, "页码未核对" when no check succeeded (not run, still running, not
// found, no file or another file). Never the page the service reported: an
// export names only pages that were verified.
QString citedPageLabel(const std::optional<QuoteCheck>& check);

// The verified page (1-based) for the reference list, or 0 when none.
int citedPage(const std::optional<QuoteCheck>& check);

} // namespace kelvora
