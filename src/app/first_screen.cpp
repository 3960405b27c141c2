#include "app/first_screen.h"

#include "accounts/phone_account_app.h"
#include "app/reading_app.h"
#include "app/startup_fallback.h"
#include "storage/app_store.h"

#include <QLayout>

namespace kelvora {
namespace {

// What the PDF set-up found missing (fonts), told on the signed-in screen
// after any notice about the library itself. Set before the gate opens a profile.
QString& pdfNotice()
{
    static QString notice;
    return notice;
}

// Prepares reading and keeps what it found missing for the signed-in screen.
QCoro::Task<void> notePdfSetup(ReadingPreparation prepare)
{
    const PdfSetup setup = co_await prepare();
    pdfNotice() = setup.fontNotice();
}

// The signed-in root the account gate shows for a store and a session it owns.
QWidget* buildRoot(AppStore& store, PhoneAuth& session, QWidget* parent)
{
    if (!store.notice && !pdfNotice().isEmpty()) store.notice = pdfNotice();
    return new ReadingApp(store, session, parent);
}

} // namespace

QCoro::Task<void> showFirstScreen(QPointer<QWidget> content, ReadingPreparation prepare, KelvoraFirstFrame firstFrame,
                                  void* context)
{
    // The PDF set-up (the engine and the scan of the font folders) runs on a
    // worker while the gate is built and drawn: only the signed-in root needs
    // it, and the gate waits for it before it opens a profile.
    QCoro::Task<void> preparing = notePdfSetup(prepare);
    QPointer<PhoneAccountApp> gate;
    QWidget* screen = nullptr;
    try {
        gate = new PhoneAccountApp(&buildRoot, TimerSource::system(), content);
        gate->setPreparation(std::bind(&notePdfSetup, prepare));
        screen = gate;
    } catch (...) {
        screen = new StartupFallback(content);
    }
    content->layout()->addWidget(screen);
    if (firstFrame != nullptr) firstFrame(context);
    if (gate == nullptr) {
        try {
            co_await std::move(preparing);
        } catch (...) {
        }
        co_return;
    }
    // The gate restores the session (the data root, the sign-in, the
    // profile's store in managed mode) beside the set-up.
    QCoro::Task<void> starting = gate->start();
    bool prepared = true;
    try {
        co_await std::move(preparing);
    } catch (...) {
        prepared = false;
    }
    if (!prepared && content && gate) {
        // Whatever went wrong, the user is only told to keep their data.
        delete gate.data();
        content->layout()->addWidget(new StartupFallback(content));
    }
    co_await std::move(starting);
}

} // namespace kelvora
