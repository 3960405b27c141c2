#include "core/title_marks.h"

namespace kelvora {

QString bareTitle(const QString& title)
{
    const QString text = title.trimmed();
    if (text.size() < 3 || !text.startsWith(u'《') || !text.endsWith(u'》')) return text;
    // The opening mark must close only at the very end: "《论语》《孟子》" is two titles.
    int depth = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'《') ++depth;
        else if (text[i] == u'》' && --depth == 0) return text;
    }
    const QString inner = text.mid(1, text.size() - 2).trimmed();
    return inner.isEmpty() ? text : inner;
}

QString titleInMarks(const QString& title)
{
    QString inner = bareTitle(title);
    inner.replace(u'《', u'〈').replace(u'》', u'〉');
    return QStringLiteral("《") + inner + QStringLiteral("》");
}

} // namespace kelvora
