#pragma once

#include <QString>

namespace kelvora::signInChecks {

inline const QString wrongPhone = QStringLiteral("请输入正确的中国大陆手机号。");
inline const QString consentFirst = QStringLiteral("请先阅读并同意用户协议和隐私政策。");
inline const QString codeFirst = QStringLiteral("请先为当前手机号获取验证码。");
inline const QString wrongCode = QStringLiteral("请输入六位验证码。");

// A mainland-China mobile number: 11 ASCII digits starting 13 to 19. Spaces,
// full-width digits and every other character make it wrong.
bool validPhone(const QString& phone);
// Exactly six ASCII digits.
bool validCode(const QString& code);

} // namespace kelvora::signInChecks
