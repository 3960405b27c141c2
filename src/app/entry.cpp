#include "app/entry.h"

#include "app/reading_app.h"
#include "app/startup_fallback.h"
#include "platform/app_folders.h"
#include "reading/pdf_setup.h"
#include "storage/app_store.h"

#include <QLayout>
#include <QPointer>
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

QCoro::Task<void> start(QPointer<QWidget> content, KelvoraFirstFrame firstFrame, void* context)
{
    co_await initializeReadingPdf();
    if (!content) co_return;
    QWidget* screen = nullptr;
    try {
        std::unique_ptr<AppStore> store = co_await AppStore::load(dataRoot());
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

} // namespace
} // namespace kelvora

int kelvora_app_main(int argc, const char* const* argv, QWidget* content, KelvoraFirstFrame firstFrame, void* context)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    if (content == nullptr) return 1;
    if (content->layout() == nullptr) {
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    kelvora::start(QPointer<QWidget>(content), firstFrame, context);
    return 0;
}
