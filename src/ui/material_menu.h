#pragma once

#include <QMenu>

namespace kelvora {

// A popup menu in the app's look: a rounded white sheet with a soft shadow
// below it where the platform composites see-through windows, else a square
// sheet with a hairline border, a state layer on the active entry, and entries marked as
// destructive (markDanger) in red. Style sheets cannot pick out one entry of a
// menu, so the menu paints its entries itself; sizes still come from the style.
class MaterialMenu : public QMenu {
    Q_OBJECT

public:
    static constexpr int shadow = 6;   // room around the sheet for its shadow
    static constexpr int radius = 10;

    explicit MaterialMenu(QWidget* parent = nullptr);

    static void markDanger(QAction* action);
    static bool isDanger(const QAction* action);
    bool isRounded() const { return m_rounded; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_rounded;
};

} // namespace kelvora
