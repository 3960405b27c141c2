// Imports under random faults and restarts: whatever the network and the
// user do, a file is registered at most once and indexed at most once.

#include "imports/import_fixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <random>

namespace kelvora::test {
namespace {

bool knownMessage(const QString& text)
{
    static const QStringList exact = {
        ImportController::otherKnowledgeBase, ImportController::copyMissing, ImportController::copyChanged,
        ImportController::contentPresent, ImportController::registrationUnknown, ImportController::leaseWithoutId,
        ImportController::noFileId, ImportController::parseFailed, ImportController::noJobId,
        ImportController::submissionUnknown, ImportController::entryWithoutJob, ImportController::timedOut,
        ImportController::otherFailure, ImportApi::invalidConnection, ImportApi::missingData,
        ImportApi::invalidUploadAddress, ImportApi::tooManyIndexFiles, ImportApi::categoryPagingStuck,
        ImportApi::noDefaultCategory};
    static const QList<QRegularExpression> patterns = {
        QRegularExpression(QStringLiteral("^百炼未接受请求（.+），请检查(设置后重试|连接、权限或余额后重试)。$")),
        QRegularExpression(QStringLiteral("^百炼请求失败（\\d+），请检查连接、权限或余额后重试。$")),
        QRegularExpression(QStringLiteral("^文件解析失败（\\d+），可重试。$")),
        QRegularExpression(QStringLiteral("^该书未成功入库（.*），任务已保留，可重试核对。$"))};
    if (exact.contains(text)) return true;
    for (const QRegularExpression& p : patterns) {
        if (p.match(text).hasMatch()) return true;
    }
    return false;
}

KbFault randomFault(std::mt19937& rng)
{
    switch (rng() % 6) {
    case 0: return KbFault::dropped();                              // processed, then dropped
    case 1: return KbFault::deadline();                             // never answered, not done
    case 2: return KbFault{ScriptedReply::silent(), true};          // done, then never answered
    case 3: return KbFault::status(rng() % 2 == 0 ? 500 : 503);
    case 4: return KbFault::status(429);
    default: return KbFault::refuse();
    }
}

struct FaultTally {
    int faults = 0;
    int restarts = 0;
    int ready = 0;
    int stopped = 0;
};

// The soak checks the controller's bookkeeping, not the disk's durability
// (crash_bench does that): its profiles live in memory when the machine
// offers a memory file system, where a flush costs nothing, so hundreds of
// runs take seconds instead of minutes of waiting on the disk.
QString profileFolder()
{
    const QString memory = QStringLiteral("/dev/shm");
    const QFileInfo info(memory);
    return info.isDir() && info.isWritable() ? memory : QString();
}

void runOnce(quint32 seed, FaultTally& tally)
{
    std::mt19937 rng(seed);
    ImportWorld world(profileFolder());
    world.cloud.knowledge.parsePolls = static_cast<int>(rng() % 3);
    world.cloud.knowledge.indexPolls = static_cast<int>(rng() % 3);
    int restartsLeft = static_cast<int>(rng() % 3);
    bool restartDue = false;
    world.cloud.knowledge.faultPicker = [&](const QString&) -> std::optional<KbFault> {
        if (restartsLeft > 0 && !restartDue && rng() % 100 < 6) restartDue = true;
        if (rng() % 100 < 18) {
            ++tally.faults;
            return randomFault(rng);
        }
        return std::nullopt;
    };
    const int books = 1 + static_cast<int>(rng() % 2);
    QStringList paths;
    for (int i = 0; i < books; ++i) {
        paths << world.pick(QStringLiteral("book-%1.txt").arg(i), QByteArray("seed ") + QByteArray::number(seed) + ' ' + QByteArray::number(i));
    }
    world.add(paths);
    ASSERT_EQ(world.store->imports.size(), books) << world.controller->message().toStdString();

    int retries = 3;
    for (int step = 0; step < 20; ++step) {
        world.runUntil([&] { return restartDue || world.controller->runningCount() == 0; });
        if (restartDue) {
            restartDue = false;
            --restartsLeft;
            ++tally.restarts;
            world.reopen();
            continue;
        }
        QList<std::shared_ptr<ImportTask>> stopped;
        for (const auto& t : world.store->imports) {
            if (t->stage == QLatin1String("failed")) stopped << t;
        }
        if (stopped.isEmpty() || retries-- == 0) break;
        for (const auto& t : stopped) await(world.controller->retry(t));
    }
    world.settle();

    EXPECT_EQ(world.cloud.knowledge.duplicateRegistrations(), 0) << world.cloud.knowledge.registeredNames().join(' ').toStdString();
    EXPECT_EQ(world.cloud.knowledge.duplicateIndexJobs(), 0);
    int ready = 0;
    for (const auto& t : world.store->imports) {
        if (t->stage == QLatin1String("ready")) {
            ++ready;
            continue;
        }
        EXPECT_EQ(t->stage, "failed");
        EXPECT_TRUE(knownMessage(t->error)) << t->error.toStdString();
    }
    EXPECT_EQ(world.store->books.size(), ready);
    tally.ready += ready;
    tally.stopped += static_cast<int>(world.store->imports.size()) - ready;
    for (const CostEvent& e : world.store->ledger.events()) EXPECT_NE(e.status, "pending") << e.label.toStdString();
    EXPECT_TRUE(world.temporaries().isEmpty());
}

// The seeds run in blocks, each its own test, so that a busy machine runs
// them side by side and no single test runs long.
constexpr int faultBlocks = 4;
constexpr int seedsPerFaultBlock = 50;

class ImportFaultSeeds : public ::testing::TestWithParam<int> {};

TEST_P(ImportFaultSeeds, RandomFaultsAndRestartsNeverRegisterOrIndexTwice)
{
    const bool oneSeed = qEnvironmentVariableIsSet("KELVORA_FAULT_SEED");
    if (oneSeed && GetParam() != 0) GTEST_SKIP() << "KELVORA_FAULT_SEED runs in the first block";
    const quint32 first = oneSeed ? static_cast<quint32>(qEnvironmentVariableIntValue("KELVORA_FAULT_SEED"))
                                  : 20261216u + static_cast<quint32>(GetParam() * seedsPerFaultBlock);
    const int runs = oneSeed ? 1 : seedsPerFaultBlock;
    QElapsedTimer wall;
    wall.start();
    FaultTally tally;
    for (int run = 0; run < runs; ++run) {
        const quint32 seed = first + static_cast<quint32>(run);
        runOnce(seed, tally);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "failed with seed " << seed << " (KELVORA_FAULT_SEED=" << seed << " repeats it)";
            return;
        }
    }
    std::printf("%d runs from seed %u in %.1f s: %d faults injected, %d restarts, %d books on the shelf, %d tasks stopped\n",
                runs, first, static_cast<double>(wall.elapsed()) / 1000.0, tally.faults, tally.restarts, tally.ready,
                tally.stopped);
    // The mix must really exercise the recovery paths (one repeated seed need not).
    if (oneSeed) return;
    EXPECT_GT(tally.faults, runs);
    EXPECT_GT(tally.restarts, runs / 10);
    EXPECT_GT(tally.ready, runs / 2);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ImportFaultSeeds, ::testing::Range(0, faultBlocks));

// The same road with the disk failing too: any save of the library may fail,
// at every checkpoint, besides the network faults and restarts. While the
// faults last a task may stop anywhere; once they stop, each stopped task has
// a way out (a retry, sending again when offered, or removal) that brings it
// to the shelf or takes it away, and nothing was registered or indexed twice.
struct DiskTally {
    int networkFaults = 0;
    int diskFaults = 0;
    int restarts = 0;
    int ready = 0;
    int retried = 0;
    int resent = 0;
    int removed = 0;
};

void runWithDiskFaults(quint32 seed, DiskTally& tally)
{
    std::mt19937 rng(seed);
    ImportWorld world;
    world.cloud.knowledge.parsePolls = static_cast<int>(rng() % 3);
    world.cloud.knowledge.indexPolls = static_cast<int>(rng() % 3);
    bool faulty = true;
    int restartsLeft = 1 + static_cast<int>(rng() % 2);
    bool restartDue = false;
    world.cloud.knowledge.faultPicker = [&](const QString&) -> std::optional<KbFault> {
        if (!faulty) return std::nullopt;
        if (restartsLeft > 0 && !restartDue && rng() % 100 < 6) restartDue = true;
        if (rng() % 100 < 12) {
            ++tally.networkFaults;
            return randomFault(rng);
        }
        return std::nullopt;
    };
    const auto armDisk = [&] {
        world.store->setLibraryWriteFault([&] {
            if (!faulty || rng() % 100 >= 15) return false;
            ++tally.diskFaults;
            return true;
        });
    };
    armDisk();
    const int books = 1 + static_cast<int>(rng() % 2);
    QStringList paths;
    for (int i = 0; i < books; ++i) {
        paths << world.pick(QStringLiteral("disk-%1.txt").arg(i), QByteArray("disk ") + QByteArray::number(seed) + ' ' + QByteArray::number(i));
    }
    world.add(paths);

    for (int step = 0; step < 12; ++step) {
        world.runUntil([&] { return restartDue || world.controller->runningCount() == 0; });
        if (restartDue) {
            restartDue = false;
            --restartsLeft;
            ++tally.restarts;
            world.reopen();
            armDisk();
            continue;
        }
        bool stopped = false;
        // A retry turns the event loop, and a task that lands meanwhile
        // leaves the store's list: walk a copy.
        const QList<std::shared_ptr<ImportTask>> now = world.store->imports;
        for (const auto& t : now) {
            if (t->failed()) {
                stopped = true;
                await(world.controller->retry(t));
            }
        }
        if (!stopped) break;
    }
    world.settle();

    // The faults stop. Every task that is not on the shelf takes its way out.
    faulty = false;
    world.reopen();
    world.settle();
    const QList<std::shared_ptr<ImportTask>> tasks = world.store->imports;
    for (const auto& t : tasks) {
        if (!t->failed()) continue;
        ++tally.retried;
        await(world.controller->retry(t));
        world.settle();
        if (t->failed() && t->resendOffered()) {
            ++tally.resent;
            await(world.controller->resend(t));
            world.settle();
        }
        if (t->failed()) {
            ++tally.removed;
            await(world.controller->removeTask(t));
            world.settle();
        }
    }

    EXPECT_EQ(world.cloud.knowledge.duplicateRegistrations(), 0) << world.cloud.knowledge.registeredNames().join(' ').toStdString();
    EXPECT_EQ(world.cloud.knowledge.duplicateIndexJobs(), 0);
    int ready = 0;
    for (const auto& t : world.store->imports) {
        EXPECT_EQ(t->stage, "ready") << t->error.toStdString();
        ready += t->ready() ? 1 : 0;
    }
    EXPECT_EQ(world.store->books.size(), ready);
    tally.ready += ready;
    // What memory holds is what the disk holds.
    world.reopen(false);
    EXPECT_EQ(world.store->imports.size(), ready);
    EXPECT_EQ(world.store->books.size(), ready);
    for (const CostEvent& e : world.store->ledger.events()) EXPECT_NE(e.status, "pending") << e.label.toStdString();
    EXPECT_TRUE(world.temporaries().isEmpty());
}

constexpr int diskFaultBlocks = 2;
constexpr int seedsPerDiskFaultBlock = 30;

class ImportDiskFaultSeeds : public ::testing::TestWithParam<int> {};

TEST_P(ImportDiskFaultSeeds, DiskFaultsLeaveEveryTaskAWayToTheShelfOrOut)
{
    const bool oneSeed = qEnvironmentVariableIsSet("KELVORA_DISK_FAULT_SEED");
    if (oneSeed && GetParam() != 0) GTEST_SKIP() << "KELVORA_DISK_FAULT_SEED runs in the first block";
    const quint32 first = oneSeed ? static_cast<quint32>(qEnvironmentVariableIntValue("KELVORA_DISK_FAULT_SEED"))
                                  : 20261217u + static_cast<quint32>(GetParam() * seedsPerDiskFaultBlock);
    const int runs = oneSeed ? 1 : seedsPerDiskFaultBlock;
    DiskTally tally;
    for (int run = 0; run < runs; ++run) {
        const quint32 seed = first + static_cast<quint32>(run);
        runWithDiskFaults(seed, tally);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "failed with seed " << seed << " (KELVORA_DISK_FAULT_SEED=" << seed << " repeats it)";
            return;
        }
    }
    std::printf("%d runs with disk faults from seed %u: %d failed saves, %d network faults, %d restarts; afterwards "
                "%d retried, %d sent again, %d removed; %d books on the shelf\n",
                runs, first, tally.diskFaults, tally.networkFaults, tally.restarts, tally.retried, tally.resent,
                tally.removed, tally.ready);
    EXPECT_GT(tally.diskFaults, runs);
    EXPECT_GT(tally.ready, runs / 2);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ImportDiskFaultSeeds, ::testing::Range(0, diskFaultBlocks));

} // namespace
} // namespace kelvora::test
