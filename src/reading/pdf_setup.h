#pragma once

#include "platform/system_fonts.h"

#include <qcoro/qcorotask.h>

namespace kelvora {

// One-time preparation of the PDF engine for Chinese books. Done once per
// process: every caller waits for the same work and gets its result.
struct PdfSetup {
    SystemFonts fonts;
    bool complete() const { return !fonts.song.isEmpty() && !fonts.hei.isEmpty(); }
};

QCoro::Task<PdfSetup> initializeReadingPdf();

} // namespace kelvora
