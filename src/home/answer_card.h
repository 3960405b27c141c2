#pragma once

#include "storage/answer_block.h"

#include <QFrame>

#include <functional>

namespace kelvora {

// One answer block: number badge in the book's colour, the book, the kind,
// the text, the quote (for interpretations) and "查看原文出处".
class AnswerCard : public QFrame {
    Q_OBJECT

public:
    AnswerCard(const AnswerBlock& block, int number, std::function<void()> viewSource, QWidget* parent = nullptr);
};

} // namespace kelvora
