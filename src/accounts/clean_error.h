#pragma once

#include <QString>

#include <exception>

namespace kelvora {

// The account screens' one rule for turning a failure into the line the user
// reads: a sentence meant for the user unchanged, a connection that could not
// be made (or timed out) as a network hint, anything else as a plain
// "not done".
QString cleanError(std::exception_ptr failure);

namespace accountTexts {
inline const QString networkFailed = QStringLiteral("网络连接失败，请检查网络后重试。");
inline const QString notDone = QStringLiteral("操作未完成，请稍后重试。");
} // namespace accountTexts

} // namespace kelvora
