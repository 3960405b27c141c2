#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

#include <QLabel>

namespace kelvora {

// The reader's title in the header row: the whole title stays its text (and
// its tooltip says more), and only the painting cuts it with an ellipsis.
class ReaderTitleLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The reader's floating toolbar (identity "reader-floating-tools"): page
// controls, zoom or font size, the messages and the version line. The reader
// fills in texts and enabled states from its state.
struct ReaderToolbar {
    explicit ReaderToolbar(QWidget* reader, bool pdf);

    QFrame* frame;
    QToolButton* previous;
    QLabel* pageLabel;
    QToolButton* next;
    QLineEdit* pageField;
    QToolButton* jump;
    QToolButton* minus;
    QToolButton* plus;
    QLabel* pageMessage;
    QLabel* memoryMessage;
    QLabel* version;
    QGraphicsOpacityEffect* opacity;
    QPropertyAnimation* fade;
};

// The header row the home screen's top bar shows: title, bookmark toggle,
// bookmark list, close. Made without a parent; the top bar adopts it.
struct ReaderHeaderRow {
    ReaderHeaderRow();
    ~ReaderHeaderRow();

    QWidget* row;
    ReaderTitleLabel* title;
    QToolButton* toggle;
    QToolButton* list;
    QToolButton* close;

private:
    QPointer<QWidget> m_alive;
};

} // namespace kelvora
