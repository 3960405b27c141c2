/*
 * Brackets a question's model cost between a low and a high token guess priced by qwenPlusPrice;
 * both guesses grow with the number of books and the question's length.
 */
#include "costs/question_estimate.h"

#include "costs/price_rule.h"

#include <algorithm>

namespace kelvora {

QuestionEstimate::QuestionEstimate(int bookCount, qsizetype questionLength, bool followUp)
    : modelCalls(followUp ? 3 : 2)
{
    const qint64 books = bookCount;
    const qint64 length = questionLength;
    auto clamp = [](qint64 tokens) { return std::clamp<qint64>(tokens, 0, 1'000'000); };
    const qint64 lowInput = clamp(books * 1000 + length + 1500);
    const qint64 highInput = clamp(books * 8000 + length * 3 + 5000 + (followUp ? 6000 : 0));
    // The clamp keeps input within the table's range and the output counts stay small, so the
    // price is never empty here.
    low = *qwenPlusPrice(lowInput, qint64(modelCalls) * 300);
    high = *qwenPlusPrice(highInput, qint64(modelCalls) * 2600);
    label = money(low) + QStringLiteral("–") + money(high) + QStringLiteral("（仅生成/审校模型，检索另计）");
}

} // namespace kelvora
