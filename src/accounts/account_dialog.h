#pragma once

#include "core/timer_source.h"

#include <QString>
#include <chrono>

class QWidget;

namespace kelvora {

class PhoneAuth;

// The phone account dialog the home screen opens: the signed-in number, a
// word on where the books are kept, and signing out. A sign-out that cannot
// clear the stored session says so in a notice over `context` for four
// seconds. The dialog is not modal; it goes with `context`.
void showAccount(QWidget* context, PhoneAuth& auth, TimerSource& timers = TimerSource::system());

namespace accountDialog {
inline const QString signOutFailed = QStringLiteral("无法清除本机登录记录，请检查目录权限。");
inline constexpr std::chrono::milliseconds noticeTime{4000};
} // namespace accountDialog

} // namespace kelvora
