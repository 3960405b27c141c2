/*
 * Builds the question box: a multi-line field capped at `maxCharacters`, with a send button that
 * becomes a stop button while a question is being answered. Typing flows one way through
 * `textChanged` into `HomeState::setQuestion`; `render()` flows the other way, pushing the state's
 * question, placeholder and button action into the widgets. Each direction compares before writing
 * so the two never loop. The field's height follows its laid-out line count between `minLines` and
 * `maxLines`. It is recomputed after edits and, through the event filter, after resizes.
 */
#include "home/question_composer.h"

#include "ui/plain_text_field.h"

#include "home/home_state.h"
#include "ui/look.h"
#include "ui/soft_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace kelvora {

QuestionComposer::QuestionComposer(HomeState& state, QWidget* parent) : QFrame(parent), m_state(state)
{
    setObjectName(QStringLiteral("question-composer"));
    // The second rule selects on the dynamic "focused" property that `eventFilter` sets; only with
    // focus does the border become 2px in the primary colour.
    setStyleSheet(QStringLiteral("#question-composer { background: white; border: 1px solid %1; border-radius: 16px; }"
                                 "#question-composer[focused=\"true\"] { border: 2px solid %2; }")
                      .arg(look::cssColour(look::scheme().outlineVariant), look::cssColour(look::scheme().primary)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 10, 10);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    // The note about a cut question stays hidden until a paste or typing goes past the limit.
    m_cut = look::plainLabel(cutNote, this);
    m_cut->setObjectName(QStringLiteral("question-cut"));
    m_cut->setWordWrap(true);
    m_cut->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::cssColour(look::scheme().error)));
    m_cut->hide();
    column->addWidget(m_cut);
    m_field = new PlainTextField(this);
    m_field->setObjectName(QStringLiteral("question"));
    // Tab moves focus out of the field instead of inserting a tab character.
    m_field->setTabChangesFocus(true);
    m_field->installEventFilter(this);
    fitHeight();
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        QString text = m_field->toPlainText();
        // Over the limit, the text is cut to `maxCharacters` and set back with signals blocked, so
        // this slot does not run again. The cursor then goes to the end. Pasting `maxCharacters +
        // 5` characters keeps the first `maxCharacters` and shows the note. At exactly the limit
        // neither branch runs, so the note stays as it was.
        if (text.size() > maxCharacters) {
            text.truncate(maxCharacters);
            const QSignalBlocker quiet(m_field);
            m_field->setPlainText(text);
            m_field->moveCursor(QTextCursor::End);
            m_cut->show();
        } else if (text.size() < maxCharacters) {
            m_cut->hide();
        }
        // The state receives the text after any cut, and only when it differs. This comparison
        // also skips the echo when `render()` sets the field from the state.
        if (text != m_state.question) m_state.setQuestion(text);
        fitHeight();
    });
    row->addWidget(m_field, 1);
    m_send = new SoftButton(QStringLiteral("发送问题"), look::glyph::arrowUpward, true, this);
    m_send->setObjectName(QStringLiteral("send"));
    row->addWidget(m_send, 0, Qt::AlignBottom);
}

// Each text block counts the lines its layout wrapped it into, at least one. A block with no
// layout yet counts as a single line.
int QuestionComposer::lineCount() const
{
    // Lines as laid out at the field's width, wrapped lines included.
    int lines = 0;
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next()) {
        lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
    }
    return lines;
}

void QuestionComposer::fitHeight()
{
    // The height is the line spacing times the clamped line count, plus twice the document margin,
    // the vertical contents margins and 8px. For example, a line spacing of 20, 3 lines, a
    // document margin of 4 and zero margins give 20·3 + 8 + 8 = 76.
    const int lines = std::clamp(lineCount(), minLines, maxLines);
    const int frame = static_cast<int>(m_field->document()->documentMargin() * 2) + m_field->contentsMargins().top()
        + m_field->contentsMargins().bottom() + 8;
    m_field->setFixedHeight(m_field->fontMetrics().lineSpacing() * lines + frame);
    // The scroll bar appears only when the text has more lines than `maxLines`; below that the
    // fixed height fits every line.
    m_field->setVerticalScrollBarPolicy(lineCount() > maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

bool QuestionComposer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The box shows where typing goes: a stronger outline while the field has focus.
            setProperty("focused", event->type() == QEvent::FocusIn);
            // Style sheets do not re-evaluate property selectors when a property changes; unpolish
            // and polish force the border rule to be applied again.
            style()->unpolish(this);
            style()->polish(this);
            update();
        } else if (event->type() == QEvent::Resize) {
            // A new width changes the wrapping, and so the line count. The zero-delay timer fits
            // the height after the resize has been handled, not from inside it.
            QTimer::singleShot(0, this, [this] { fitHeight(); });
        }
    }
    return QFrame::eventFilter(watched, event);
}

void QuestionComposer::render()
{
    // The text is set only when it differs, since `setPlainText` would reset the cursor and emit
    // `textChanged`.
    if (m_field->toPlainText() != m_state.question) m_field->setPlainText(m_state.question);
    m_field->setEnabled(!m_state.asking);
    // The hint asks the user to pick books first; with books chosen it invites a first question,
    // and once a turn exists it invites a follow-up.
    const QString hint = m_state.selected.isEmpty() ? QStringLiteral("请先选择要查阅的书籍")
        : !m_state.currentTurn                      ? QStringLiteral("想从书中了解什么？")
                                                    : QStringLiteral("继续追问，或提出新的问题…");
    if (m_field->placeholderText() != hint) {
        m_field->setPlaceholderText(hint);
        // The field does not repaint for a new hint by itself; an empty field
        // kept showing the old one until something else redrew it.
        m_field->viewport()->update();
    }
    // While asking, the button becomes "停止" and cancels the request; the field is disabled
    // meanwhile.
    if (m_state.asking) {
        m_send->setLabel(QStringLiteral("停止"));
        m_send->setGlyph(look::glyph::stop);
        m_send->setAction([this] { m_state.cancel(); });
    } else {
        m_send->setLabel(QStringLiteral("发送问题"));
        m_send->setGlyph(look::glyph::arrowUpward);
        // When the state cannot send, the button gets an empty action and does nothing.
        m_send->setAction(m_state.canSend() ? std::function<void()>([this] { m_state.ask(); }) : std::function<void()>());
    }
}

} // namespace kelvora
