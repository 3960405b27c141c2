/*
 * citedPageLabel builds on citedPage. A nonzero page implies a present check, so its state is read
 * only when a check exists.
 */
#include "export/cited_page.h"

namespace kelvora {

int citedPage(const std::optional<QuoteCheck>& check)
{
    if (!check || !check->located() || check->page < 1) return 0;
    return check->page;
}

QString citedPageLabel(const std::optional<QuoteCheck>& check)
{
    const int page = citedPage(check);
    if (page == 0) return QStringLiteral("页码未核对");
    const QString label = QStringLiteral("第 %1 页").arg(page);
    return check->state == QuoteCheck::State::Partial ? label + QStringLiteral("（部分相符）") : label;
}

} // namespace kelvora
