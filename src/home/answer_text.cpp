/*
 * Turns an answer and its quote checks into the strings the home page copies or shows: the
 * clipboard text, a book's spine character, and a check's label and hover text.
 */
#include "home/answer_text.h"

#include <QTextBoundaryFinder>

namespace kelvora {

QString answerClipboardText(const Turn& turn)
{
    QStringList blocks;
    for (const AnswerBlock& block : turn.blocks) {
        // Each block becomes three lines: its text, then the "原文：" quote, then the "来源：" book
        // title.
        blocks << block.text + QStringLiteral("\n原文：") + block.quote + QStringLiteral("\n来源：") + block.source.book.title;
    }
    return turn.question + QStringLiteral("\n\n") + blocks.join(QStringLiteral("\n\n"));
}

QString spineCharacter(const QString& title)
{
    if (title.isEmpty()) return QStringLiteral("书");
    // Grapheme boundaries keep a character built from a surrogate pair or combining marks whole,
    // where left(1) would split it.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
    const qsizetype end = graphemes.toNextBoundary();
    // If no boundary is found after the start, one code unit is taken so the spine is never blank
    // for a non-empty title.
    return title.left(end > 0 ? end : 1);
}

QString checkLabel(const QuoteCheck& check)
{
    switch (check.state) {
    case QuoteCheck::State::Checking:
        return QStringLiteral("核对中…");
    case QuoteCheck::State::Verified:
        return QStringLiteral("第 %1 页 · 已核对").arg(check.page);
    case QuoteCheck::State::Partial:
        return QStringLiteral("第 %1 页 · 部分相符").arg(check.page);
    case QuoteCheck::State::NotFound:
        return QStringLiteral("本地原书中未找到此段");
    case QuoteCheck::State::FileDiffers:
        return QStringLiteral("本地文件与入库原书不一致");
    case QuoteCheck::State::FileMissing:
        return QStringLiteral("本地文件缺失");
    case QuoteCheck::State::Unreadable:
        return QStringLiteral("本地原书无法读取");
    }
    // Reached only for a state value outside the listed cases, which gets an empty label.
    return {};
}

QString checkToolTip(const QuoteCheck& check)
{
    // The hint is only for a located quote whose page text was recognised locally; every other
    // check gets no tooltip.
    if (!check.located() || !check.recognised) return {};
    return QStringLiteral("此页文字由本机识别，可能有个别字不同。");
}

} // namespace kelvora
