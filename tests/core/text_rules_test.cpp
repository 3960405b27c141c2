#include "core/text_rules.h"

#include <gtest/gtest.h>

using kelvora::normalize;

TEST(Normalize, KeepsIdeographsLettersAndDigitsOnly)
{
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("《论语·学而》第1章 Hello, World!"), QStringLiteral("论语学而第1章helloworld")},
        {QStringLiteral(" \t\r\n  \n"), QString()},
        {QStringLiteral("ＡＢＣ１２３"), QString()},                       // full-width forms go
        {QStringLiteral("かなカナ한글"), QString()},                        // kana and hangul go
        {QStringLiteral("一丁\u9FFF\u9FA5\u3400"), QStringLiteral("一丁\u9FFF\u9FA5")}, // extension A goes
        {QStringLiteral("a\U00020000b"), QStringLiteral("ab")},             // both surrogate halves go
        {QStringLiteral("ÀÉ ZzAa09"), QStringLiteral("zzaa09")},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize(c.input), c.expected) << c.input.toStdString();
}
