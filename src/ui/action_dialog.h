#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace kelvora {

// A dialog that confirms one action. submit() starts it; while it runs
// nothing closes the dialog (Escape, the window's close button and Cancel
// wait for it). It finishes Accepted when the action succeeded; otherwise it
// stays open with the action's message, or `fallbackError` for a failure
// that has none for the user.
class ActionDialog : public QDialog {
    Q_OBJECT

public:
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    void submit();

public Q_SLOTS:
    void reject() override;

protected:
    ActionDialog(QString fallbackError, QWidget* parent);

    // The frame every action dialog has: modal, `width` pixels wide, the app's
    // look, and a heading row of `glyph` in `glyphColour` beside `heading`
    // (the window's title too; the label is named `headingName`). Returns the
    // column the dialog's content goes into, under the heading.
    QVBoxLayout* buildFrame(const QString& heading, const QString& headingName, char16_t glyph, QColor glyphColour,
                            int width = 480);

    void closeEvent(QCloseEvent* event) override;
    // Starts the action. The dialog may be gone when it ends, so the task
    // must hold what it needs by value, never `this`.
    virtual QCoro::Task<void> startAction() = 0;
    // Shows busy() and error() (called whenever either changes).
    virtual void render() = 0;

private:
    static QCoro::Task<void> finish(QPointer<ActionDialog> dialog, QCoro::Task<void> action, QString fallbackError);

    QString m_fallbackError;
    bool m_busy = false;
    QString m_error;
};

} // namespace kelvora
