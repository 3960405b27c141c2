#pragma once

#include <QFrame>

class QPlainTextEdit;

namespace kelvora {

class HomeState;
class SoftButton;

// The composer: a two-to-four-line field of at most 1500 characters (Enter
// makes a new line; no key sends) and the send / stop button.
class QuestionComposer : public QFrame {
    Q_OBJECT

public:
    static constexpr int maxCharacters = 1500;
    static constexpr int minLines = 2;
    static constexpr int maxLines = 4;

    explicit QuestionComposer(HomeState& state, QWidget* parent = nullptr);
    void render();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int lineCount() const;
    void fitHeight();

    HomeState& m_state;
    QPlainTextEdit* m_field;
    SoftButton* m_send;
};

} // namespace kelvora
