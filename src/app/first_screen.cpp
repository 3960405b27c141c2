#include "app/first_screen.h"

#include "app/reading_app.h"
#include "app/startup_fallback.h"
#include "platform/app_folders.h"
#include "storage/app_store.h"

#include <QLayout>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// Until accounts exist, the app opens the local profile in the data root and
// owns its store for as long as the screen shows it. The screen goes before
// the store it refers to.
class LocalProfileRoot : public QWidget {
public:
    LocalProfileRoot(std::unique_ptr<AppStore> store, QWidget* parent)
        : QWidget(parent), m_store(std::move(store)), m_app(new ReadingApp(*m_store, this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_app);
    }
    ~LocalProfileRoot() override
    {
        delete m_app;
        m_store.reset();
    }

private:
    std::unique_ptr<AppStore> m_store;
    ReadingApp* m_app;
};

QCoro::Task<std::unique_ptr<AppStore>> openProfile(ReadingPreparation prepare)
{
    const PdfSetup setup = co_await prepare();
    const QString root = dataRoot();
    std::unique_ptr<AppStore> store = co_await AppStore::load(root);
    // Fonts the PDF engine lacks are told in the notice banner, after any
    // notice about the library itself.
    if (!store->notice && !setup.fontNotice().isEmpty()) store->notice = setup.fontNotice();
    co_return store;
}

} // namespace

QCoro::Task<void> showFirstScreen(QPointer<QWidget> content, ReadingPreparation prepare, KelvoraFirstFrame firstFrame,
                                  void* context)
{
    QWidget* screen = nullptr;
    try {
        std::unique_ptr<AppStore> store = co_await openProfile(prepare);
        if (!content) co_return;
        screen = new LocalProfileRoot(std::move(store), content);
    } catch (...) {
        // Whatever went wrong, the user is only told to keep their data.
        if (!content) co_return;
        screen = new StartupFallback(content);
    }
    content->layout()->addWidget(screen);
    if (firstFrame != nullptr) firstFrame(context);
}

} // namespace kelvora
