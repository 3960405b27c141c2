#pragma once

#include <QProxyStyle>

namespace kelvora {

// The app's widget style: Fusion underneath, with the behaviour the look
// needs on every widget. Buttons take focus from the keyboard only, so a
// click never leaves a focus ring behind, while Tab still reaches them.
class AppStyle : public QProxyStyle {
    Q_OBJECT

public:
    AppStyle();
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

} // namespace kelvora
