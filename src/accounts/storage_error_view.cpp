/*
 * Lays out a selectable, wrapping reason text above a row with an unlock button and a retry
 * button. draw() updates that layout from a State. The two callbacks given to the constructor are
 * stored once and handed to the buttons again on every draw. While a try is busy, each button gets
 * an empty action instead.
 */
#include "accounts/storage_error_view.h"

#include "ui/look.h"
#include "ui/soft_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvora {
namespace {

constexpr char16_t lockOpenGlyph = 0xE898;

} // namespace

StorageErrorView::StorageErrorView(std::function<void()> unlock, std::function<void()> retry, QWidget* parent)
    : QWidget(parent), m_unlockAction(std::move(unlock)), m_retryAction(std::move(retry))
{
    setObjectName(QStringLiteral("storage-error-view"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    m_text = look::plainLabel(this);
    m_text->setObjectName(QStringLiteral("storage-error"));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_text);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_unlock = new SoftButton(unlockLabel, lockOpenGlyph, true, this);
    m_unlock->setObjectName(QStringLiteral("unlock-keyring"));
    m_retry = new SoftButton(retryLabel, look::glyph::refresh, false, this);
    m_retry->setObjectName(QStringLiteral("retry-storage"));
    buttons->addWidget(m_unlock);
    buttons->addWidget(m_retry);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

void StorageErrorView::draw(const State& state)
{
    // The label is set only when the text changes, so redrawing with the same text leaves it
    // untouched.
    if (m_text->text() != state.text) m_text->setText(state.text);
    // Only the unlock button depends on canUnlock; the retry button stays visible in every state.
    m_unlock->setVisible(state.canUnlock);
    // The action, not only the enabled flag, goes while a try runs: a second
    // click queued before the redraw finds nothing to run.
    m_unlock->setAction(state.busy ? std::function<void()>() : m_unlockAction);
    m_retry->setAction(state.busy ? std::function<void()>() : m_retryAction);
}

} // namespace kelvora
