#include "app/first_screen.h"

#include "accounts/phone_account_app.h"
#include "app/reading_app.h"
#include "app/startup_fallback.h"
#include "storage/app_store.h"

#include <QLayout>

namespace kelvora {
namespace {

// What the PDF set-up found missing (fonts), told on the signed-in screen
// after any notice about the library itself. Set once, before the gate starts.
QString& pdfNotice()
{
    static QString notice;
    return notice;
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
    QWidget* screen = nullptr;
    PhoneAccountApp* gate = nullptr;
    try {
        const PdfSetup setup = co_await prepare();
        if (!content) co_return;
        pdfNotice() = setup.fontNotice();
        // The gate does the rest: the data root, the session, the sign-in,
        // the profile's store in managed mode.
        gate = new PhoneAccountApp(&buildRoot, TimerSource::system(), content);
        screen = gate;
    } catch (...) {
        // Whatever went wrong, the user is only told to keep their data.
        if (!content) co_return;
        screen = new StartupFallback(content);
    }
    content->layout()->addWidget(screen);
    if (firstFrame != nullptr) firstFrame(context);
    if (gate != nullptr) co_await gate->start();
}

} // namespace kelvora
