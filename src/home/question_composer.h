#pragma once

#include <QFrame>

class QLabel;
class QPlainTextEdit;

namespace kelvora {

class HomeState;
class SoftButton;

// The composer: a two-to-four-line field of at most 1500 characters (Enter
// makes a new line; no key sends) and the send / stop button. A longer text
// is cut at the limit, and a line under the field says so at once.
class QuestionComposer : public QFrame {
    Q_OBJECT

public:
    static constexpr int maxCharacters = 1500;
    static constexpr int minLines = 2;
    static constexpr int maxLines = 4;
    static inline const QString cutNote = QStringLiteral("问题最多 1500 个字符，超出的部分已截去，请检查结尾。");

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
    QLabel* m_cut;   // shown while the field holds a text that was cut
};

} // namespace kelvora
