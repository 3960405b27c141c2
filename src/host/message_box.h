#pragma once

#include <QString>

namespace kelvora::host {

// A modal information box. When KELVORA_DIALOG_LOG names a file, the box's
// caption and text are also appended to it and the box closes itself once
// shown, so tests can see what the user would have seen.
void showInformation(const QString& caption, const QString& text);

} // namespace kelvora::host
