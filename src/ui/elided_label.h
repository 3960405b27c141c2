#pragma once

#include <QLabel>

namespace kelvora {

// One line of plain text that fits whatever width it is given: cut with an
// ellipsis when too long, the whole text in the tooltip. It asks for no
// minimum width of its text, so a long title never pushes its row wider
// than the space there is.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QString m_full;
};

} // namespace kelvora
