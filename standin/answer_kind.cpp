#include "standin/answer_kind.h"

#include <QRegularExpression>

namespace kelvora::standin {

AnswerKind answerKindOf(const QString& question)
{
    // Tried in this order: "哪一年" asks for a date before it asks for a
    // number, "多少" before "什么文件".
    static const QRegularExpression time(QStringLiteral("哪一?年|什么时候|何时|哪一?天|几月|几号"));
    static const QRegularExpression quantity(
        QStringLiteral("多少|几[个天年种次名位条台部岁月周小分秒倍遍字行]|多[长大久高远重宽深]"));
    static const QRegularExpression place(
        QStringLiteral("(哪个|什么|哪些)(文件|目录|日志|地址|路径|网址|位置|文件夹)|(放|存|保存|位)(在|于)哪"));
    static const QRegularExpression reason(QStringLiteral("为什么|为何|什么原因"));
    static const QRegularExpression option(QStringLiteral("(哪个|什么|哪些)(选项|参数)"));
    if (time.match(question).hasMatch()) return AnswerKind::time;
    if (quantity.match(question).hasMatch()) return AnswerKind::quantity;
    if (place.match(question).hasMatch()) return AnswerKind::place;
    if (reason.match(question).hasMatch()) return AnswerKind::reason;
    if (option.match(question).hasMatch()) return AnswerKind::option;
    return AnswerKind::any;
}

bool holdsAnswerOf(AnswerKind kind, const QString& folded)
{
    // A year, a month.
    static const QRegularExpression time(
        QStringLiteral("\\d{4}\\s*年|\\b(19|20)\\d\\d\\b|\\d{1,2}\\s*月|[一二三四五六七八九十]+月"));
    // A whole number standing alone (not part of a section number such as
    // "1.2.3" or a version), or a number before a unit, a measure word or
    // "的" ("一千左右的开发者"); a Chinese numeral counts only with more
    // than "一" in it, which is in every other phrase ("一个", "一般").
    static const QRegularExpression quantity(QStringLiteral(
        "(?<![\\d.])\\d+(?![\\d.])"
        "|(\\d+|[零一二两三四五六七八九十百千万亿]*[二两三四五六七八九十百千万亿])\\s*(左右|多|余|来)?\\s*"
        "([个天年种次名位条台部岁月周倍遍字人秒行块%的]|小时|分钟|字节|[kmgt]i?b\\b|[kmg]\\b)"));
    // A path or an address.
    static const QRegularExpression place(QStringLiteral("(^|[^\\w./])/[\\w.-]+/|://|~/"));
    static const QRegularExpression reason(QStringLiteral("原因|因为|由于|所以|因此|为了|以免|以便"));
    static const QRegularExpression option(QStringLiteral("(^|[\\s(（,，])--?[a-z]"));
    switch (kind) {
    case AnswerKind::any: return false;
    case AnswerKind::quantity: return quantity.match(folded).hasMatch();
    case AnswerKind::time: return time.match(folded).hasMatch();
    case AnswerKind::place: return place.match(folded).hasMatch();
    case AnswerKind::reason: return reason.match(folded).hasMatch();
    case AnswerKind::option: return option.match(folded).hasMatch();
    }
    return false;
}

} // namespace kelvora::standin
