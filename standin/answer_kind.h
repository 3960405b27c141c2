#pragma once

#include <QString>

namespace kelvora::standin {

// What kind of answer a question asks for, told from its interrogative
// words: "多少" and "几天" want a number, "哪一年" a date, "哪个文件" a path
// or an address, "为什么" a reason, "哪个选项" a command-line option. A
// passage that states the question's words beside such a thing is more
// likely the one that answers than a passage that only talks about them.
enum class AnswerKind {
    any,        // nothing in particular (how, what, yes or no)
    quantity,
    time,
    place,
    reason,
    option,
};

AnswerKind answerKindOf(const QString& question);

// Whether a stretch of text (folded for matching: lower case) holds an
// answer of that kind. Always false for `any`.
bool holdsAnswerOf(AnswerKind kind, const QString& folded);

} // namespace kelvora::standin
