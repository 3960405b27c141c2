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

} // namespace
