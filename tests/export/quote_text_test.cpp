#include "core/wrapped_lines.h"
#include "export/quote_text.h"

#include <gtest/gtest.h>

using namespace kelvora;

TEST(QuoteText, RunningTextJoinsAsTheShelfSearchJoinsIt)
{
    const struct {
        const char* quote;
        const char* exported;
    } cases[] = {
        // Nothing between two Chinese characters; CJK punctuation counts as one.
        {"学而时习之，不亦说乎？有朋自远方来，不亦乐\n乎？人不知而不愠，不亦君子乎？",
         "学而时习之，不亦说乎？有朋自远方来，不亦乐乎？人不知而不愠，不亦君子乎？"},
        {"中文排版的断行规则通常称为禁则，它规定了哪些标点符号\r\n不能出现在行首，哪些标点符号不能出现在行尾。",
         "中文排版的断行规则通常称为禁则，它规定了哪些标点符号不能出现在行首，哪些标点符号不能出现在行尾。"},
        // One space between Latin words, and between Latin and Chinese.
        {"LaTeX is a document preparation system for high-quality\ntypesetting. It is most often used for medium-to-large\ntechnical documents.",
         "LaTeX is a document preparation system for high-quality typesetting. It is most often used for medium-to-large technical documents."},
        {"使用 xelatex 编译 ctex 文档时，需要事先在系统中安装好中文字体\n文件。在 Windows 系统下，ctex 宏集默认使用中易字库中的字体\n排版。",
         "使用 xelatex 编译 ctex 文档时，需要事先在系统中安装好中文字体文件。在 Windows 系统下，ctex 宏集默认使用中易字库中的字体排版。"},
        // An empty line parts paragraphs; an indented line opens one.
        {"第一段的前半部分在这里，它一直写到了这一行的末尾处\n第一段的后半。\n\n\n第二段的前半部分在这里，它也写到了这一行的末尾\n第二段的后半。",
         "第一段的前半部分在这里，它一直写到了这一行的末尾处第一段的后半。\n\n第二段的前半部分在这里，它也写到了这一行的末尾第二段的后半。"},
        {"这一段在此结束，余下的文字另起一段，\n说到最后一句。\n\u3000\u3000第二段开头缩进两格，\n也接着排。",
         "这一段在此结束，余下的文字另起一段，说到最后一句。\n第二段开头缩进两格，也接着排。"},
        // Verse: short lines of about the same length keep their lines.
        {"床前明月光，\n疑是地上霜。\n举头望明月，\n低头思故乡。", "床前明月光，\n疑是地上霜。\n举头望明月，\n低头思故乡。"},
        {"春眠不觉晓，处处闻啼鸟。\n夜来风雨声，花落知多少。", "春眠不觉晓，处处闻啼鸟。\n夜来风雨声，花落知多少。"},
        // A listing keeps its lines (code, list items), indentation trimmed.
        {"\\documentclass{ctexart}\n\\begin{document}\n中文示例\n\\end{document}",
         "\\documentclass{ctexart}\n\\begin{document}\n中文示例\n\\end{document}"},
        {"int main() {\n    return 0;\n}", "int main() {\nreturn 0;\n}"},
        {"安装步骤如下：\n1. 下载安装程序；\n2. 运行并选择安装目录；\n3. 完成后重启。",
         "安装步骤如下：\n1. 下载安装程序；\n2. 运行并选择安装目录；\n3. 完成后重启。"},
        // A line of code in running text stands alone; the prose around it joins.
        {"值得注意的是 \\include 在读入 ⟨filename⟩ 之前会另起一页。有的时候我们并不需要这样，\n"
         "而是用 \\input 命令，它纯粹是把文件里的内容插入：\n\\input{⟨filename⟩}\n"
         "当导言区内容较多时，常常将其单独放置在一个 .tex 文件中，再用 \\input 命令插入。复\n"
         "杂的图、表、代码等也会用类似的手段处理。\n\\syntaxonly\n如果想生成文档，则用 % 注释掉 \\syntaxonly 命令即可。",
         "值得注意的是 \\include 在读入 ⟨filename⟩ 之前会另起一页。有的时候我们并不需要这样，"
         "而是用 \\input 命令，它纯粹是把文件里的内容插入：\n\\input{⟨filename⟩}\n"
         "当导言区内容较多时，常常将其单独放置在一个 .tex 文件中，再用 \\input 命令插入。"
         "复杂的图、表、代码等也会用类似的手段处理。\n\\syntaxonly\n如果想生成文档，则用 % 注释掉 \\syntaxonly 命令即可。"},
        // A command in running text that a page break put at a line's start joins.
        {"这一行很长，说明了许多关于宏包加载顺序的细节，最后提到了命令\n\\usepackage 的用法与它的可选参数，以及相关的注意事项。",
         "这一行很长，说明了许多关于宏包加载顺序的细节，最后提到了命令 \\usepackage 的用法与它的可选参数，以及相关的注意事项。"},
        // One line stays as it is.
        {"  阴阳者，天地之道也。 ", "阴阳者，天地之道也。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoteText::forExport(QString::fromUtf8(c.quote)), QString::fromUtf8(c.exported)) << c.quote;
    }
}

TEST(QuoteText, LongRaggedLinesOfAPageAreNotVerse)
{
    // Lines as full as the page made them, the last one short: prose.
    const QStringList page{QStringLiteral("对于中文用户，最常遇到的问题是如何在文档中正确地使用中文字体与标点，"),
                           QStringLiteral("以及如何设置合适的行距和段落缩进。本节按照常见问题的顺序逐一说明，"),
                           QStringLiteral("并给出示例。")};
    EXPECT_FALSE(quoteText::isVerse(page));
    // Two short lines of very different length: the ends of two lines, not verse.
    EXPECT_FALSE(quoteText::isVerse({QStringLiteral("的一个例子，"), QStringLiteral("下面的命令会把整个目录中的文件都编译一遍")}));
    EXPECT_TRUE(quoteText::isVerse({QStringLiteral("白日依山尽，"), QStringLiteral("黄河入海流。")}));
    EXPECT_FALSE(quoteText::isVerse({QStringLiteral("一行")}));
}

TEST(WrappedLines, JoinsAcrossBreaksOnly)
{
    EXPECT_EQ(wrappedLines::joined(QStringLiteral("甲\n乙")), QStringLiteral("甲乙"));
    EXPECT_EQ(wrappedLines::joined(QStringLiteral("甲 \r\n 乙")), QStringLiteral("甲乙"));
    EXPECT_EQ(wrappedLines::joined(QStringLiteral("word\nword")), QStringLiteral("word word"));
    EXPECT_EQ(wrappedLines::joined(QStringLiteral("甲\nword")), QStringLiteral("甲 word"));
    EXPECT_EQ(wrappedLines::joined(QStringLiteral("a  b\n\n")), QStringLiteral("a  b"));   // blanks without a break stay
    EXPECT_EQ(wrappedLines::joined(QStringLiteral("\n𠀀\n𠀁")), QStringLiteral("𠀀𠀁"));    // beyond the basic plane
}
