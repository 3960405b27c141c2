/*
 * Tests for normalize, which folds text for comparison into lowercase letters, digits and
 * ideographs from a fixed range. An overload also reports, for each output character, the index of
 * the input character it came from. Tests for displayText check that noncharacters, controls and
 * lone surrogates are dropped while tab, CR, LF, surrogate pairs and the byte-order mark are kept.
 */
#include "core/text_rules.h"

#include <gtest/gtest.h>

using kelvora::normalize;

TEST(Normalize, KeepsIdeographsLettersAndDigitsOnly)
{
    struct Case {
        QString input;
        QString expected;
    };
    // Compatibility forms are folded before filtering: full-width letters, ligatures, radicals,
    // compatibility ideographs and the circled digit become plain characters. Anything outside the
    // kept set is then removed, including kana, hangul, accented letters, U+3400 and a whole
    // surrogate pair, while U+9FFF is still kept.
    const Case cases[] = {
        {QStringLiteral("《论语·学而》第1章 Hello, World!"), QStringLiteral("论语学而第1章helloworld")},
        {QStringLiteral(" \t\r\n  \n"), QString()},
        {QStringLiteral("ＡＢＣ１２３，ｘ"), QStringLiteral("abc123x")},     // full-width forms fold
        {QStringLiteral("\uFB01rmware \uFB00"), QStringLiteral("firmwareff")},  // ligatures unfold
        {QStringLiteral("\u2F08\u2F00\u2F1D"), QStringLiteral("人一口")},    // Kangxi radicals
        {QStringLiteral("\uF900\uFA0C"), QStringLiteral("豈兀")},          // compatibility ideographs
        {QStringLiteral("\u3000\u2460"), QStringLiteral("1")},             // ideographic space goes, ① is 1
        {QStringLiteral("かなカナ한글"), QString()},                        // kana and hangul go
        {QStringLiteral("一丁\u9FFF\u9FA5\u3400"), QStringLiteral("一丁\u9FFF\u9FA5")}, // extension A goes
        {QStringLiteral("a\U00020000b"), QStringLiteral("ab")},             // both surrogate halves go
        {QStringLiteral("ÀÉ ZzAa09"), QStringLiteral("zzaa09")},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize(c.input), c.expected) << c.input.toStdString();
}

TEST(Normalize, FoldedCharactersMapBackToTheCharacterTheyCameFrom)
{
    QList<qsizetype> positions;
    // Input indices: 'a' 0, space 1, the ligature 2, space 3, full-width X 4, the surrogate pair 5
    // and 6, the radical 7.
    const QString text = QStringLiteral("a \uFB01 Ｘ\U00020000\u2F00");
    EXPECT_EQ(normalize(text, positions), QStringLiteral("afix一"));
    // Both 'f' and 'i' map to 2, where the one ligature stood; the dropped pair leaves no entry,
    // so the radical's output maps to 7.
    EXPECT_EQ(positions, (QList<qsizetype>{0, 2, 2, 4, 7}));
}

TEST(DisplayText, LeavesOutWhatWouldShowAsABox)
{
    struct Case {
        QString in;
        QString shown;
    };
    const QString astral = QString::fromUcs4(U"\U00020000");   // a CJK ideograph beyond the BMP
    // Cases cover BMP noncharacters, the C0, DEL and C1 controls, and the noncharacters at the end
    // of planes above the BMP. Lone high and low surrogates are dropped, while the valid pair,
    // line breaks, tab and the trailing BOM pass through.
    const Case cases[] = {
        {QStringLiteral("docu") + QChar(0xFFFE) + QStringLiteral("ment"), QStringLiteral("document")},
        {QStringLiteral("a") + QChar(0xFFFF) + QChar(0xFDD0) + QChar(0xFDEF) + QStringLiteral("b"), QStringLiteral("ab")},
        {QStringLiteral("学") + QChar(0x0007) + QChar(0x007F) + QChar(0x0085) + QStringLiteral("而"), QStringLiteral("学而")},
        {QStringLiteral("行一\t行二\r\n行三\n"), QStringLiteral("行一\t行二\r\n行三\n")},
        {QString::fromUcs4(U"x\U0001FFFEy\U0010FFFFz"), QStringLiteral("xyz")},
        {astral + QChar(0xD800) + QStringLiteral("。") + QChar(0xDC00), astral + QStringLiteral("。")},
        {QStringLiteral("“引文”") + QChar(0xFEFF), QStringLiteral("“引文”") + QChar(0xFEFF)},
    };
    for (const Case& c : cases) EXPECT_EQ(kelvora::displayText(c.in), c.shown) << c.in.toStdString();
    // What is compared keeps working on the original characters.
    EXPECT_EQ(kelvora::normalize(QStringLiteral("docu") + QChar(0xFFFE) + QStringLiteral("ment")), QStringLiteral("document"));
}
