/*
 * Builds the card for one answer block. The card is a bordered frame. Its header holds a numbered
 * badge tinted from the book's colour, the book title cut to fit, and a label naming the block's
 * kind. Below come the selectable block text, the quote (for interpretations only), and a footer
 * with an excerpt button, a hidden check label and a source button. The constructor connects the
 * two buttons to the callbacks it receives. After that, the owner changes the card only through
 * setCheck and setExcerpt, which restyle the footer in place, while checkText reports the check
 * label's text only while that label is not hidden.
 */
#include "home/answer_card.h"

#include "core/text_rules.h"
#include "home/answer_text.h"
#include "ui/elided_label.h"
#include "ui/look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// Builds a word-wrapped body label whose text the reader can select with the mouse or the
// keyboard. It is used for both the block text and the quote.
QLabel* selectable(const QString& text, QWidget* parent)
{
    auto* label = look::plainLabel(parent);
    label->setWordWrap(true);
    look::setBodyText(label, text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

AnswerCard::AnswerCard(const AnswerBlock& block, int number, std::function<void()> viewSource, QWidget* parent,
                       std::function<void()> saveExcerpt)
    : QFrame(parent)
{
    // The card number goes into the object name, so the #id selectors in the style sheet below
    // match this frame alone and not the labels and buttons nested inside it.
    setObjectName(QStringLiteral("answer-card-%1").arg(number));
    // The card answers the pointer with a light state layer and a firmer edge.
    setAttribute(Qt::WA_Hover);
    // Style sheets draw one background, so the layer is blended over white here.
    const QColor layer(look::hoverLayerColour());
    // Blends one channel from the white ground toward the layer colour by the layer's alpha. With
    // tint 0 and alpha 0.08, the result is 255 + (0 − 255) × 0.08 = 234.6, which rounds to 235.
    const auto over = [&layer](int ground, int tint) { return qRound(ground + (tint - ground) * layer.alphaF()); };
    const QColor hovered(over(255, layer.red()), over(255, layer.green()), over(255, layer.blue()));
    setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid %2; border-radius: 14px; }"
                                 "#%1:hover { background: %3; border-color: %4; }")
                      .arg(objectName(), look::cssColour(look::scheme().outlineVariant), hovered.name(),
                           look::cssColour(look::scheme().outline)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 12);
    layout->setSpacing(10);

    // The book colour is read as an ARGB value. The badge draws its digit in this colour and fills
    // its background with the same colour at 12% opacity.
    const QColor colour = QColor::fromRgba(static_cast<QRgb>(block.source.book.color));
    QColor tint = colour;
    tint.setAlphaF(0.12);
    auto* header = new QHBoxLayout;
    auto* badge = look::plainLabel(QString::number(number), this);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setFixedSize(27, 27);
    badge->setAlignment(Qt::AlignCenter);
    // HexArgb keeps the 0.12 alpha in the #AARRGGBB string. The plain name() used for the text
    // colour drops alpha, so the digit is drawn opaque.
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; font-weight: 700;")
                             .arg(tint.name(QColor::HexArgb), colour.name()));
    // A long title is cut to the card's width, so a narrow column never pushes the card past its right edge.
    auto* title = new ElidedLabel(this);
    title->setObjectName(QStringLiteral("card-book-title"));
    title->setFullText(block.source.book.title);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    auto* kind = look::plainLabel(block.extractive ? QStringLiteral("原文摘录") : QStringLiteral("阅读解读"), this);
    kind->setObjectName(QStringLiteral("kind"));
    kind->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    header->addWidget(badge);
    // The stretch factor of 1 gives the title all spare width, so the badge and the kind label
    // keep their natural sizes.
    header->addWidget(title, 1);
    header->addWidget(kind);
    layout->addLayout(header);

    auto* text = selectable(block.text, this);
    text->setObjectName(QStringLiteral("block-text"));
    layout->addWidget(text);
    // An extractive block is already the original text. Only an interpretation adds its quote,
    // shown through displayText and wrapped in Chinese quotation marks.
    if (!block.extractive) {
        auto* quote = selectable(QStringLiteral("“") + displayText(block.quote) + QStringLiteral("”"), this);
        quote->setObjectName(QStringLiteral("block-quote"));
        quote->setStyleSheet(QStringLiteral("QLabel { background: %1; border-left: 3px solid %2; padding: 9px 12px 3px 12px; color: %3; }")
                                 .arg(look::cssColour(look::pageColor), look::cssColour(look::scheme().outline),
                                      look::cssColour(look::scheme().onSurfaceVariant)));
        layout->addWidget(quote);
    }
    auto* source = new QPushButton(QStringLiteral("查看原文出处"), this);
    source->setObjectName(QStringLiteral("source-%1").arg(number));
    source->setIcon(look::icon(look::glyph::openInNew, QColor::fromRgba(look::scheme().primary), 16));
    source->setFlat(true);
    source->setCursor(Qt::PointingHandCursor);
    source->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding: 4px 8px; border-radius: 8px; }")
                              .arg(look::cssColour(look::scheme().primary))
                          + look::flatButtonStateRules());
    // The callback is captured by value and tested on each click, so a card built with an empty
    // viewSource has a source button that does nothing.
    connect(source, &QPushButton::clicked, this, [viewSource] {
        if (viewSource) viewSource();
    });
    // A quiet text button on the left of the footer, away from the source.
    m_excerpt = new QPushButton(QStringLiteral("存为摘录"), this);
    m_excerpt->setObjectName(QStringLiteral("excerpt-%1").arg(number));
    m_excerpt->setFlat(true);
    m_excerpt->setCursor(Qt::PointingHandCursor);
    m_excerpt->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding: 4px 8px; border-radius: 8px; }"
                                            "QPushButton:disabled { color: %2; }")
                                 .arg(look::cssColour(look::scheme().primary), look::cssColour(look::scheme().outline))
                             + look::flatButtonStateRules());
    // The excerpt button appears only when a saveExcerpt callback was given. The default empty
    // function leaves it hidden.
    m_excerpt->setVisible(static_cast<bool>(saveExcerpt));
    connect(m_excerpt, &QPushButton::clicked, this, [saveExcerpt] {
        if (saveExcerpt) saveExcerpt();
    });
    // The check's outcome stands just before the button that opens the page.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addWidget(m_excerpt, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    m_check = look::plainLabel(this);
    m_check->setObjectName(QStringLiteral("check-%1").arg(number));
    // Stays hidden until setCheck receives a value.
    m_check->setVisible(false);
    footer->addWidget(m_check, 0, Qt::AlignVCenter);
    footer->addWidget(source, 0, Qt::AlignVCenter);
    layout->addLayout(footer);
}

void AnswerCard::setCheck(const std::optional<QuoteCheck>& check)
{
    // Visibility follows has_value before anything else, so a nullopt hides any earlier outcome
    // and returns without restyling.
    m_check->setVisible(check.has_value());
    if (!check) return;
    // There are three tones: primary for Verified, onSurfaceVariant for Checking, and error for
    // every other state.
    const bool calm = check->state == QuoteCheck::State::Verified;
    const bool waiting = check->state == QuoteCheck::State::Checking;
    // The source pane's tones: calm when verified, a warning otherwise.
    const QString colour = calm ? look::cssColour(look::scheme().primary)
                           : waiting ? look::cssColour(look::scheme().onSurfaceVariant)
                                     : look::cssColour(look::scheme().error);
    m_check->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colour));
    m_check->setText(checkLabel(*check));
    m_check->setToolTip(checkToolTip(*check));
}

void AnswerCard::setExcerpt(bool saved, bool saving)
{
    m_excerpt->setText(saved ? QStringLiteral("已存为摘录") : QStringLiteral("存为摘录"));
    // The button is disabled while a save is running and once the block is saved. The cursor falls
    // back to an arrow in both cases, so the pointing hand shows only while a click would act.
    m_excerpt->setEnabled(!saved && !saving);
    m_excerpt->setCursor(saved || saving ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

// Not hidden rather than visible: a card is shown only once its column is.
QString AnswerCard::checkText() const { return m_check->isHidden() ? QString() : m_check->text(); }

} // namespace kelvora
