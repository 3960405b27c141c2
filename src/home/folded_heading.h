#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace kelvora {

// The question above an answer, in the heading's large type. A long question
// shows its first three lines, the third cut with an ellipsis, and "展开"
// under them to read the rest ("收起" folds it again). A new text starts folded.
class FoldedHeading : public QWidget {
public:
    static constexpr int foldedLines = 3;

    explicit FoldedHeading(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_full; }
    bool folded() const;   // true while lines are hidden

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QLabel* m_label;
    QPushButton* m_toggle;
    QString m_full;
    bool m_expanded = false;
    int m_fittedWidth = -1;
};

} // namespace kelvora
