#include "accounts/phone_account_app.h"

#include "accounts/clean_error.h"
#include "accounts/legacy_claim.h"
#include "accounts/phone_auth.h"
#include "accounts/phone_login.h"
#include "accounts/storage_error_view.h"
#include "ui/look.h"
#include "ui/spinner.h"
#include "core/endpoints.h"
#include "core/wire_paths.h"
#include "platform/app_folders.h"
#include "storage/app_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kelvora {
namespace {

// Whether the session could not be read because the keyring holding the key
// is locked or silent: the one storage error an unlock can lift.
bool keyringLockFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MasterKeyUnavailable&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

PhoneAccountApp::PhoneAccountApp(RootBuilder builder, TimerSource& timers, QWidget* parent)
    : QWidget(parent), m_builder(std::move(builder)), m_timers(timers)
{
    setObjectName(QStringLiteral("account-gate"));
    setWindowTitle(QStringLiteral("Kelvora"));
    look::applyTo(this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_frame = new QWidget(this);
    m_frame->setObjectName(QStringLiteral("gate-frame"));
    auto* frameLayout = new QVBoxLayout(m_frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    auto* scroll = new QScrollArea(m_frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("gate-page"));
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(24, 32, 24, 24);
    auto* middle = new QHBoxLayout;
    auto* column = new QWidget(page);
    column->setObjectName(QStringLiteral("gate-column"));
    column->setMaximumWidth(columnWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(column);
    m_column->setContentsMargins(0, 0, 0, 0);
    middle->addStretch(1);
    middle->addWidget(column, 100);
    middle->addStretch(1);
    rows->addStretch(1);
    rows->addLayout(middle);
    rows->addStretch(1);
    scroll->setWidget(page);
    frameLayout->addWidget(scroll, 1);
    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(0, 0, 16, 10);
    foot->addStretch();
    auto* versionLabel = look::plainLabel(version, m_frame);
    versionLabel->setObjectName(QStringLiteral("gate-version"));
    versionLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(look::cssColour(look::scheme().onSurfaceVariant)));
    foot->addWidget(versionLabel);
    frameLayout->addLayout(foot);
    m_layout->addWidget(m_frame);

    render();
    watch();
}

PhoneAccountApp::~PhoneAccountApp()
{
    m_watch.reset();
    if (m_session) disconnect(m_session.get(), nullptr, this, nullptr);
    // The screens go before the store and the session they refer to.
    delete m_root.data();
    m_store.reset();
    delete m_frame;
    m_session.reset();
}

QCoro::Task<void> PhoneAccountApp::start()
{
    const QPointer<PhoneAccountApp> self(this);
    bool read = false;
    try {
        const QString root = dataRoot();
        auto session = std::make_unique<PhoneAuth>(root, m_timers, nullptr, *m_protection);
        co_await session->initialize();
        if (!self) co_return;
        m_session = std::move(session);
        connect(m_session.get(), &PhoneAuth::changed, this, &PhoneAccountApp::changed);
        read = true;
    } catch (...) {
        if (!self) co_return;
        m_message = cleanError(std::current_exception());
        m_keyringLocked = keyringLockFailure(std::current_exception());
        m_loading = false;
        render();
    }
    if (!read) {
        // Asked after the error is shown: the unlock is offered only when a
        // keyring is there to show its prompt.
        if (m_keyringLocked) {
            const bool present = co_await m_unlocker->present();
            if (!self) co_return;
            m_keyringPresent = present;
            render();
        }
        co_return;
    }
    // Read on a retry after a storage error: progress, not the error, until
    // the gate has entered (at the first start progress is already shown).
    m_message.clear();
    m_loading = true;
    render();
    try {
        co_await m_session->checkOnline();
    } catch (...) {
        if (!self) co_return;
        m_message = cleanError(std::current_exception());
    }
    if (!self) co_return;
    QCoro::Task<void> entering = enter();
    co_await std::move(entering);
}

QCoro::Task<void> PhoneAccountApp::enter()
{
    const QPointer<PhoneAccountApp> self(this);
    if (!m_session) co_return;
    m_loading = true;
    render();
    try {
        if (m_session->authenticated()) {
            m_legacyChoice = m_session->needsLegacyChoice();
            if (!m_legacyChoice) {
                if (m_preparation) {
                    QCoro::Task<void> preparing = m_preparation();
                    co_await std::move(preparing);
                    if (!self) co_return;
                }
                QString directory = m_session->profileDirectory();
                std::unique_ptr<AppStore> store = co_await AppStore::load(std::move(directory));
                if (!self) co_return;
                // Managed mode, in memory only: the service's token stands in
                // for the user's own key, which stays out of every request.
                store->settings.remove(ConnectionSettings::apiKey);
                store->settings.set(ConnectionSettings::serviceMode, QStringLiteral("managed"));
                store->settings.set(ConnectionSettings::serviceToken, m_session->token());
                store->settings.set(ConnectionSettings::baseUrl, Endpoints::current().managedServiceUrl);
                try {
                    QString path = QString::fromLatin1(serviceRoute::profile);
                    Json noBody = Json::object();
                    const Json profile = co_await m_session->request(std::move(path), std::move(noBody), true);
                    if (!self) co_return;
                    store->settings.set(ConnectionSettings::serviceAdmin,
                                        isExactlyTrue(profile, "admin") ? QStringLiteral("true") : QStringLiteral("false"));
                    store->settings.set(ConnectionSettings::knowledgeBaseId, stringOrEmpty(profile, "indexId"));
                    store->settings.set(ConnectionSettings::retrievalAgentId, stringOrEmpty(profile, "agentId"));
                } catch (...) {
                    if (!self) co_return;
                    store->notice = serviceUnreachable;
                }
                // A 401 on the way has just signed the user out: the store
                // with the token is not kept.
                if (m_session->authenticated()) {
                    dropStore();
                    m_store = std::move(store);
                    m_message.clear();
                }
            }
        }
    } catch (...) {
        if (!self) co_return;
        m_message = cleanError(std::current_exception());
    }
    if (!self) co_return;
    m_loading = false;
    render();
}

// Reading the session writes nothing, so trying again after a failure is
// always safe: the key is only looked for, never made (a session file exists,
// so its key existed).
QCoro::Task<void> PhoneAccountApp::unlockKeyring()
{
    if (m_trying || m_session) co_return;
    const QPointer<PhoneAccountApp> self(this);
    m_trying = true;
    render();
    bool unlocked = false;
    try {
        unlocked = co_await m_unlocker->unlock();
    } catch (...) {
    }
    if (!self) co_return;
    if (unlocked) {
        QCoro::Task<void> starting = start();
        co_await std::move(starting);
        if (!self) co_return;
    }
    m_trying = false;
    render();
}

QCoro::Task<void> PhoneAccountApp::retry()
{
    if (m_trying || m_session) co_return;
    const QPointer<PhoneAccountApp> self(this);
    m_trying = true;
    render();
    QCoro::Task<void> starting = start();
    co_await std::move(starting);
    if (!self) co_return;
    m_trying = false;
    render();
}

void PhoneAccountApp::changed()
{
    if (m_session && m_session->authenticated()) return;
    dropStore();
    m_legacyChoice = false;
    render();
}

void PhoneAccountApp::watch()
{
    // An expired session is noticed here even when no request reports it. A
    // pending legacy choice cannot be made with it either.
    if (m_session && !m_session->authenticated() && (m_store || m_legacyChoice)) {
        dropStore();
        m_legacyChoice = false;
        render();
    }
    // Last: this replaces (and so ends) the timer whose tick is running.
    m_watch = m_timers.start(watchInterval, [this] { watch(); });
}

void PhoneAccountApp::dropStore()
{
    delete m_root.data();
    m_rootUser.clear();
    if (m_store) m_store->settings.remove(ConnectionSettings::serviceToken);
    m_store.reset();
}

void PhoneAccountApp::showContent(QWidget* content)
{
    if (m_content != nullptr) {
        // The screen being replaced may be the one whose step led here; it
        // goes once that step has returned.
        m_content->hide();
        m_column->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    if (content != nullptr) m_column->addWidget(content);
}

void PhoneAccountApp::render()
{
    if (m_store && m_session && m_session->authenticated()) {
        const QString user = m_session->userId();
        if (!m_root || m_rootUser != user) {
            delete m_root.data();
            m_root = m_builder(*m_store, *m_session, this);
            m_rootUser = user;
            m_layout->addWidget(m_root);
        }
        m_frame->hide();
        m_root->show();
        return;
    }
    if (m_root) {
        delete m_root.data();
        m_rootUser.clear();
    }
    m_frame->show();

    const QString kind = m_loading          ? QStringLiteral("progress")
                         : !m_session       ? QStringLiteral("storage-error")
                         : m_legacyChoice   ? QStringLiteral("legacy")
                                            : QStringLiteral("sign-in");
    const StorageErrorView::State errorState{storageError + m_message, m_keyringLocked && m_keyringPresent, m_trying};
    if (kind == m_contentKind && m_content != nullptr) {
        if (auto* error = qobject_cast<StorageErrorView*>(m_content)) error->draw(errorState);
        return;
    }
    m_contentKind = kind;
    if (kind == QLatin1String("progress")) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->addStretch();
        row->addWidget(new Spinner(36, m_timers, holder));
        row->addStretch();
        holder->setObjectName(QStringLiteral("gate-progress"));
        showContent(holder);
    } else if (kind == QLatin1String("storage-error")) {
        auto* error = new StorageErrorView([this] { unlockKeyring(); }, [this] { retry(); });
        error->draw(errorState);
        showContent(error);
    } else if (kind == QLatin1String("legacy")) {
        auto* legacy = new LegacyClaim(*m_session, [this] { return enter(); });
        if (!m_message.isEmpty()) legacy->setMessage(m_message);
        showContent(legacy);
    } else {
        showContent(new PhoneLogin(*m_session, [this] { return enter(); }, m_message, m_timers));
    }
}

} // namespace kelvora
