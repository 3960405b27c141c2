#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace kelvora {

// The app's button: a 13 px semi-bold label with an optional 17 px icon
// 7 px before it, corners of radius 10. Primary buttons are filled dark
// green with white content; others have no fill and dark green content.
// Without an action the button is drawn at 40 % opacity and does nothing.
class SoftButton : public QAbstractButton {
    Q_OBJECT

public:
    SoftButton(const QString& label, std::optional<char16_t> icon = std::nullopt, bool primary = false,
               QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setGlyph(std::optional<char16_t> icon);
    void setPrimary(bool primary);
    // An empty action disables the button.
    void setAction(std::function<void()> action);
    bool hasAction() const { return static_cast<bool>(m_action); }
    bool primary() const { return m_primary; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;

    std::optional<char16_t> m_glyph;
    bool m_primary;
    std::function<void()> m_action;
};

} // namespace kelvora
