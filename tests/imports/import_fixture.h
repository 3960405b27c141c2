#pragma once

#include "core/errors.h"
#include "imports/import_controller.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_cloud.h"
#include "support/import_shutdown.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace kelvora::test {

// A profile on disk, the fake cloud, and an import controller whose runs use
// `deadlines` for their requests and `polls` for their poll waits, so a test
// decides when a request times out and when a poll comes round.
class ImportWorld {
public:
    // `folder` is where the profile lives (empty: the system's temporary folder).
    explicit ImportWorld(const QString& folder = {}) : endpoints(endpointsFor(cloud.server)), dir(folder) { reopen(); }
    virtual ~ImportWorld() { close(); }
    ImportWorld(const ImportWorld&) = delete;
    ImportWorld& operator=(const ImportWorld&) = delete;

    ConnectionSettings own() const
    {
        return ConnectionSettings{{ConnectionSettings::apiKey, QStringLiteral("sk-test")},
                                  {ConnectionSettings::baseUrl, cloud.modelUrl()},
                                  {ConnectionSettings::knowledgeBaseId, QStringLiteral("kb-1")}};
    }

    ConnectionSettings managed() const
    {
        return ConnectionSettings{{ConnectionSettings::serviceMode, QStringLiteral("managed")},
                                  {ConnectionSettings::serviceToken, QStringLiteral("token-1")},
                                  {ConnectionSettings::baseUrl, cloud.modelUrl()},
                                  {ConnectionSettings::knowledgeBaseId, QStringLiteral("kb-1")}};
    }

    // Closes the controller as the app does on exit, lets its runs wind
    // down, and waits for every write of the library.
    void close()
    {
        closeImportsAndStore(controller, store, [this](auto done) { runUntil(done); });
    }

    // Opens the profile from disk again (settings are kept in memory, as the
    // account gate and the settings pane provide them) and starts a new
    // controller, which resumes what was unfinished.
    void reopen(bool startNow = true)
    {
        close();
        store = await(AppStore::load(dir.file(QStringLiteral("profile"))));
        store->settings = settings;
        ImportController::ApiFactory factory = [this](const ConnectionSettings& s) {
            return std::make_unique<ImportApi>(s, deadlines);
        };
        controller = ImportController::create(*store, factory, polls);
        QObject::connect(controller.get(), &ImportController::changed, [this] { observed(); });
        if (startNow) controller->start();
    }

    void add(const QStringList& paths) { await(controller->addPaths(paths)); }

    // Runs the event loop until `done` holds: every poll wait comes round at
    // once, and a request the fake left unanswered times out at once. Time
    // moves only through `polls` and `deadlines`; between events the loop
    // sleeps (a short tick re-checks), so the workers it waits for get the
    // processor on a busy machine. `limitMs` is a generous bound, not a pace.
    template <typename Done>
    void runUntil(Done done, int limitMs = 30000)
    {
        const QDeadlineTimer limit(limitMs);
        QTimer tick;
        tick.start(20);
        while (!done()) {
            if (polls.pending() > 0) polls.expireAll();
            if (expireDeadlines && cloud.knowledge.silences > seenSilences && deadlines.pending() > 0) {
                seenSilences = cloud.knowledge.silences;
                deadlines.expireAll();
            }
            if (done()) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            ASSERT_FALSE(limit.hasExpired()) << "the imports did not settle";
        }
    }

    void settle() { runUntil([this] { return controller->runningCount() == 0 && !controller->adding(); }); }

    std::shared_ptr<ImportTask> task(int index = 0) const { return store->imports.value(index); }

    QString pick(const QString& name, const QByteArray& content) const
    {
        picked.write(name, content);
        return picked.file(name);
    }

    // Files in the book directory whose names end with ".tmp".
    QStringList temporaries() const
    {
        QStringList found;
        QDirIterator it(store->bookFiles.directory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String(".tmp"))) found << path;
        }
        return found;
    }

    virtual void observed()
    {
        for (const auto& t : store->imports) {
            if (stages.value(t->id).value(stages.value(t->id).size() - 1) != t->stage) stages[t->id] << t->stage;
        }
    }

    FakeCloud cloud;
    ScopedEndpoints endpoints;
    TempFolder dir;
    TempFolder picked;
    ManualTimers deadlines;
    ManualTimers polls;
    ConnectionSettings settings = own();
    std::unique_ptr<AppStore> store;
    std::shared_ptr<ImportController> controller;
    QHash<QString, QStringList> stages;   // the stages each task was seen in, in order
    int seenSilences = 0;                 // requests left unanswered that have been timed out
    bool expireDeadlines = true;
};

class ImportTest : public ::testing::Test, public ImportWorld {};

} // namespace kelvora::test
