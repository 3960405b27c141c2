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

    explicit QuestionComposer(HomeState& state, QWidget* parent = nullptr);
    void render();

private:
    HomeState& m_state;
    QPlainTextEdit* m_field;
    SoftButton* m_send;
};

} // namespace kelvora
