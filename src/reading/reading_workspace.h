#pragma once

#include <QWidget>

namespace kelvora {

// The home screen's main area: the reader slot and the answer slot side by
// side or one at a time, by the workspace mode (0 reading, 1 search and
// answers, 2 split). A hidden slot is only hidden, so the reader keeps its
// page. In split mode a divider between them sets the share of the width;
// the share lives as long as the workspace and survives mode changes.
class ReadingWorkspace : public QWidget {
    Q_OBJECT

public:
    static constexpr int dividerWidth = 12;
    static constexpr int leastSlotWidth = 320;

    ReadingWorkspace(QWidget* readerSlot, QWidget* answerSlot, QWidget* parent = nullptr);

    void setMode(int mode);
    int mode() const { return m_mode; }
    double ratio() const { return m_ratio; }        // as stored
    double ratioInUse() const;                      // clamped for the current width
    static double minimumFraction(double contentWidth);

    QWidget* divider() const { return m_divider; }
    void dragDivider(double dx);                    // by dx pixels, from the ratio in use
    void evenSplit();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    double contentWidth() const { return width() - dividerWidth; }

    QWidget* m_reader;
    QWidget* m_answers;
    QWidget* m_divider;
    int m_mode = 1;
    double m_ratio = 0.5;
};

} // namespace kelvora
