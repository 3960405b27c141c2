/*
 * A multi-line text field that refuses clipboard or drag data with no formats. Both checks turn
 * such data away, so it never reaches the base class's paste.
 */
#include "ui/plain_text_field.h"

#include <QMimeData>

namespace kelvora {

namespace {

bool hasContent(const QMimeData* source) { return source != nullptr && !source->formats().isEmpty(); }

} // namespace

bool PlainTextField::canInsertFromMimeData(const QMimeData* source) const
{
    return hasContent(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void PlainTextField::insertFromMimeData(const QMimeData* source)
{
    if (hasContent(source)) QPlainTextEdit::insertFromMimeData(source);
}

} // namespace kelvora
