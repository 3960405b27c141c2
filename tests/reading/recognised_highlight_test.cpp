// Marking a quote on a page recognised locally: the boxes of the words that
// hold it, found exactly or with a character in ten differing.
#include "booktext/recognised_highlight.h"
#include "core/text_rules.h"

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

// Two lines of words as the engine gives them: a few characters each, with
// their boxes in page points.
const QList<RecognisedWord> pageWords{
    {QStringLiteral("学而"), QRectF(50, 100, 24, 12), 90},     {QStringLiteral("时习之，"), QRectF(74, 100, 48, 12), 88},
    {QStringLiteral("不亦说乎？"), QRectF(122, 100, 60, 12), 91}, {QStringLiteral("有朋自"), QRectF(50, 120, 36, 12), 92},
    {QStringLiteral("远方来，"), QRectF(86, 120, 48, 12), 87},   {QStringLiteral("不亦乐乎？"), QRectF(134, 120, 60, 12), 90},
};

struct Case {
    const char* name;
    QString quote;
    QList<qsizetype> words;   // the words whose boxes are marked
};

TEST(RecognisedHighlight, TheWordsThatHoldTheQuoteAreMarked)
{
    const QList<Case> cases{
        {"exact, within a line", QStringLiteral("时习之，不亦说乎"), {1, 2}},
        {"exact, across lines", QStringLiteral("不亦说乎？有朋自远方来"), {2, 3, 4}},
        {"one character read wrong (末 for 来)", QStringLiteral("有朋自远方末，不亦乐乎"), {3, 4, 5}},
        {"one character missing from the page", QStringLiteral("学而时习之，不亦悦说乎"), {0, 1, 2}},
        {"not on the page", QStringLiteral("温故而知新，可以为师矣"), {}},
        {"too short for an error", QStringLiteral("有朋自远方末"), {}},
    };
    for (const Case& c : cases) {
        QList<QRectF> wanted;
        for (const qsizetype w : c.words) wanted.append(pageWords[w].box);
        EXPECT_EQ(recognisedWordBoxes(pageWords, normalize(c.quote)), wanted) << c.name;
    }
}

// A Latin word the engine misread counts as one character, as the quote
// check counted it: the words holding the quote are still marked.
TEST(RecognisedHighlight, AMisreadLatinWordIsMarkedWithItsSentence)
{
    const QList<RecognisedWord> words{
        {QStringLiteral("本书介绍"), QRectF(50, 100, 48, 12), 90}, {QStringLiteral("BT"), QRectF(100, 100, 14, 12), 40},
        {QStringLiteral("RX"), QRectF(116, 100, 14, 12), 40},       {QStringLiteral("排版系统的基本用法，"), QRectF(132, 100, 120, 12), 90},
        {QStringLiteral("并说明宏集如何处理中文"), QRectF(50, 120, 132, 12), 90}, {QStringLiteral("的版式。"), QRectF(182, 120, 48, 12), 90},
    };
    const QList<QRectF> marked =
        recognisedWordBoxes(words, normalize(QStringLiteral("本书介绍 LaTeX 排版系统的基本用法，并说明宏集如何处理中文")));
    QList<QRectF> wanted;
    for (int w = 0; w <= 4; ++w) wanted.append(words[w].box);
    EXPECT_EQ(marked, wanted);
}

} // namespace
