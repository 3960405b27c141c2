#pragma once

#include <QPlainTextEdit>

namespace kelvora {

// The app's multi-line text field. Qt 6.4's text control crashes when it is
// asked to paste clipboard data that has no formats at all, which is what the
// clipboard holds once the program that copied has exited; such a paste is
// ignored here and the typed text stays as it was.
class PlainTextField : public QPlainTextEdit {
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

} // namespace kelvora
