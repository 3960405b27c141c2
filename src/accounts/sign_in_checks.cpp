#include "accounts/sign_in_checks.h"

#include <QRegularExpression>

namespace kelvora::signInChecks {

// Character classes name the ASCII digits outright (\d could match other
// scripts' digits under Unicode rules), and the match is anchored at both
// ends of the text: "$" alone also matches before a final line break.
bool validPhone(const QString& phone)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("1[3-9][0-9]{9}")));
    return pattern.match(phone).hasMatch();
}

bool validCode(const QString& code)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    return pattern.match(code).hasMatch();
}

} // namespace kelvora::signInChecks
