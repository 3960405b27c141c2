#pragma once

#include "storage/quote_check.h"
#include "storage/turn.h"

#include <QString>

namespace kelvora {

// What "复制" puts on the clipboard: the question, a blank line, then each
// block as text, "原文：" quote and "来源：" title, blocks apart by blank lines.
QString answerClipboardText(const Turn& turn);

// What a block shows beside "查看原文出处" about its quote's check.
QString checkLabel(const QuoteCheck& check);
// What that label says on hover: for a quote located in a page text
// recognised on this computer, that a character may differ; else nothing.
QString checkToolTip(const QuoteCheck& check);

// The first user-perceived character of a title for a book's spine ("书" for none).
QString spineCharacter(const QString& title);

} // namespace kelvora
