#pragma once

#include <QString>

class QWidget;

namespace kelvora {

// The user agreement and the privacy policy, each in a dialog with a
// scrollable text and the button "知道了". The operating company's name and
// its contact address are settings of the installation.
QString agreementText();
QString privacyText();
void showPolicy(QWidget* parent, bool privacy);

// Where an installation names its operator and the address users write to.
inline constexpr const char* operatorNameVariable = "KELVORA_OPERATOR_NAME";
inline constexpr const char* operatorContactVariable = "KELVORA_OPERATOR_CONTACT";

} // namespace kelvora
