#pragma once

#include <QString>

namespace kelvora {

// The model cost of one question, estimated before it is asked (model calls
// only; retrieval is billed apart).
struct QuestionEstimate {
    QuestionEstimate(int bookCount, qsizetype questionLength, bool followUp);

    int modelCalls;   // 3 for a follow-up (rewrite, answer, audit), else 2
    double low;
    double high;
    QString label;    // "¥0.0123–¥0.1234（仅生成/审校模型，检索另计）"
};

} // namespace kelvora
