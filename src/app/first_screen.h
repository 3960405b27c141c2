#pragma once

#include "app/entry.h"
#include "reading/pdf_setup.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace kelvora {

// The one-time preparation the first screen waits for.
using ReadingPreparation = QCoro::Task<PdfSetup> (*)();

// Prepares reading and puts the first screen into `content`: the account
// gate, which restores the session and leads to the signed-in root, or the
// start-up fallback when preparing or creating it fails. `firstFrame(context)`
// is called once a screen is in place, whatever it is, so the host always
// shows its window and never sits hidden while holding the single-instance
// lock.
QCoro::Task<void> showFirstScreen(QPointer<QWidget> content, ReadingPreparation prepare, KelvoraFirstFrame firstFrame,
                                  void* context);

} // namespace kelvora
