#include "home/answer_text.h"

#include <QTextBoundaryFinder>

namespace kelvora {

QString answerClipboardText(const Turn& turn)
{
    QStringList blocks;
    for (const AnswerBlock& block : turn.blocks) {
        blocks << block.text + QStringLiteral("\n原文：") + block.quote + QStringLiteral("\n来源：") + block.source.book.title;
    }
    return turn.question + QStringLiteral("\n\n") + blocks.join(QStringLiteral("\n\n"));
}

QString spineCharacter(const QString& title)
{
    if (title.isEmpty()) return QStringLiteral("书");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
    const qsizetype end = graphemes.toNextBoundary();
    return title.left(end > 0 ? end : 1);
}

} // namespace kelvora
