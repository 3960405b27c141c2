/*
 * Keeps a length-capped question field and HomeState's question in step, and turns one button into
 * either send or stop. Typing flows from the field into the state through the textChanged handler.
 * render() flows the state back into the field, its placeholder and the button, so it has to run
 * again after the state changes. Each direction compares texts before writing, so neither side
 * echoes the other's update back.
 */
#include "app/question_composer.h"

#include "app/plain_text_field.h"

#include "app/home_state.h"
#include "app/look.h"
#include "app/soft_button.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>

namespace kelvora {

QuestionComposer::QuestionComposer(HomeState& state, QWidget* parent) : QFrame(parent), m_state(state)
{
    setObjectName(QStringLiteral("question-composer"));
    setStyleSheet(QStringLiteral("#question-composer { background: white; border: 1px solid %1; border-radius: 16px; }")
                      .arg(QColor::fromRgba(look::scheme().outlineVariant).name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 10, 10);
    m_field = new PlainTextField(this);
    m_field->setObjectName(QStringLiteral("question"));
    m_field->setTabChangesFocus(true);
    // The height limits follow the font: with a line spacing of 20 px the field spans 54 to 94 px.
    const int line = m_field->fontMetrics().lineSpacing();
    m_field->setMinimumHeight(line * 2 + 14);
    m_field->setMaximumHeight(line * 4 + 14);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        QString text = m_field->toPlainText();
        // setPlainText emits textChanged again and re-enters this handler with text already within
        // the limit, so the truncation happens only once. The cursor is moved to the end so typing
        // continues after the kept text.
        if (text.size() > maxCharacters) {
            text.truncate(maxCharacters);
            m_field->setPlainText(text);
            m_field->moveCursor(QTextCursor::End);
        }
        // Only a real change reaches the state, which keeps the echo from render() from setting
        // the same question again.
        if (text != m_state.question) m_state.setQuestion(text);
    });
    row->addWidget(m_field, 1);
    m_send = new SoftButton(QStringLiteral("发送问题"), look::glyph::arrowUpward, true, this);
    m_send->setObjectName(QStringLiteral("send"));
    row->addWidget(m_send, 0, Qt::AlignBottom);
}

void QuestionComposer::render()
{
    // Replacing the text only when it differs avoids resetting the cursor and firing textChanged
    // on every render.
    if (m_field->toPlainText() != m_state.question) m_field->setPlainText(m_state.question);
    m_field->setEnabled(!m_state.asking);
    m_field->setPlaceholderText(m_state.selected.isEmpty() ? QStringLiteral("请先选择要查阅的书籍")
                                : !m_state.currentTurn ? QStringLiteral("想从书中了解什么？")
                                                       : QStringLiteral("继续追问，或提出新的问题…"));
    if (m_state.asking) {
        m_send->setLabel(QStringLiteral("停止"));
        m_send->setGlyph(look::glyph::stop);
        m_send->setAction([this] { m_state.cancel(); });
    } else {
        m_send->setLabel(QStringLiteral("发送问题"));
        m_send->setGlyph(look::glyph::arrowUpward);
        // When canSend() is false the button gets an empty action, so it has nothing to run.
        m_send->setAction(m_state.canSend() ? std::function<void()>([this] { m_state.ask(); }) : std::function<void()>());
    }
}

} // namespace kelvora
