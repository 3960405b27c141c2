#pragma once

#include "storage/answer_block.h"
#include "storage/quote_check.h"

#include <QFrame>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace kelvora {

// One answer block: number badge in the book's colour, the book, the kind,
// the text, the quote (for interpretations) and "查看原文出处".
class AnswerCard : public QFrame {
    Q_OBJECT

public:
    AnswerCard(const AnswerBlock& block, int number, std::function<void()> viewSource, QWidget* parent = nullptr,
               std::function<void()> saveExcerpt = {});

    // The quote's check beside "查看原文出处"; nothing while checking is off.
    void setCheck(const std::optional<QuoteCheck>& check);
    QString checkText() const;

    // "存为摘录": keeps the block's quote as an excerpt in the reader's
    // notes; once kept it reads "已存为摘录" and stays disabled.
    void setExcerpt(bool saved, bool saving);

private:
    QLabel* m_check = nullptr;
    QPushButton* m_excerpt = nullptr;
};

} // namespace kelvora
