#pragma once

namespace kelvora {

// Qt's own texts (the file dialog's "Look in", "Open", "Cancel", a message
// box's "OK") in Simplified Chinese, like every screen of the app whatever
// the system's locale: the catalogues Qt installs beside itself (Debian's
// qt6-translations-l10n). False when they are not there; Qt then speaks
// English and nothing else changes. Call once the application exists.
bool installQtTranslations();

} // namespace kelvora
