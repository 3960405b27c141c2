#pragma once

#include "booktext/recognised_page.h"

#include <QList>
#include <QRectF>
#include <QString>

namespace kelvora {

// The boxes of the recognised words that hold `normalizedQuote` (comparison
// form, see normalize) on a page whose text was recognised locally: where
// the quote stands exactly, else where it stands with at most one character
// in ten differing, a Latin word counting as one (as quote checks allow
// there). Empty when it is not on
// the page. A recognised page has no text for the drawing engine to outline,
// so these boxes are what the reader marks.
QList<QRectF> recognisedWordBoxes(const QList<RecognisedWord>& words, const QString& normalizedQuote);

} // namespace kelvora
