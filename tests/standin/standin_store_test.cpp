// The stand-in's leases: one that is never registered goes after a day, with
// its uploaded bytes, across restarts too.
#include "standin/standin_store.h"

#include "support/temp_folder.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;
using standin::StandinStore;

namespace {

// Each open() makes a new store over the same folder, which acts as a restart. The clock lambda
// reads the member now at every call, so a test moves time by changing that field.
class LeaseLifetime : public ::testing::Test {
protected:
    static constexpr qint64 day = StandinStore::leaseLifetimeMs;

    std::unique_ptr<StandinStore> open()
    {
        return std::make_unique<StandinStore>(folder.path(), [this] { return now; });
    }

    // A lease whose bytes have arrived, as the upload route leaves it.
    StandinStore::Lease uploaded(StandinStore& store, const QString& name)
    {
        // The declared size 3 matches the three bytes written for the upload below.
        const StandinStore::Lease lease = store.createLease(name, 3, QStringLiteral("md5"));
        folder.write(QStringLiteral("uploads/") + lease.id, "abc");
        store.markUploaded(lease.id);
        return lease;
    }

    TempFolder folder;
    qint64 now = 1'800'000'000'000;
};

TEST_F(LeaseLifetime, AnUnregisteredLeaseGoesWithItsUploadADayAfterItWasGranted)
{
    auto store = open();
    const auto old = uploaded(*store, QStringLiteral("old.pdf"));
    // "young" is granted one millisecond short of a day after "old", so only "old" can expire in
    // this test.
    now += day - 1;
    const auto young = uploaded(*store, QStringLiteral("young.pdf"));
    EXPECT_TRUE(store->lease(old.id).has_value()) << "not yet a day old";

    // At exactly a day the lease is gone, so expiry takes effect as the full lifetime is reached.
    now += 1;
    EXPECT_FALSE(store->lease(old.id).has_value());
    EXPECT_FALSE(store->addFile(old.id).has_value()) << "an expired lease registers nothing";
    // Creating a lease sweeps expired leases and their upload files, which the checks below rely
    // on.
    store->createLease(QStringLiteral("next.pdf"), 1, QStringLiteral("md5"));   // clears what has expired
    EXPECT_FALSE(folder.exists(QStringLiteral("uploads/") + old.id));
    EXPECT_TRUE(folder.exists(QStringLiteral("uploads/") + young.id));
    EXPECT_TRUE(store->addFile(young.id).has_value());
}

TEST_F(LeaseLifetime, ALeaseKeepsItsAgeAcrossARestart)
{
    QString id;
    {
        auto store = open();
        id = uploaded(*store, QStringLiteral("book.pdf")).id;
    }
    // Half a day in, a fresh store still finds the lease, so its grant time was read back from
    // disk.
    now += day / 2;
    EXPECT_TRUE(open()->lease(id).has_value());
    now += day / 2;
    auto reopened = open();
    EXPECT_FALSE(reopened->lease(id).has_value());
    EXPECT_FALSE(folder.exists(QStringLiteral("uploads/") + id)) << "removed as the store opens";
}

TEST_F(LeaseLifetime, UploadsNoLeaseNamesGoOnceTheyAreADayOld)
{
    // The file has a lease-shaped name but no lease record behind it.
    folder.write(QStringLiteral("uploads/lease_0123456789abcdef0123456789abcdef"), "left behind");
    EXPECT_TRUE(folder.exists(QStringLiteral("uploads/lease_0123456789abcdef0123456789abcdef")));
    // The file was just written with the real time, so the clock is set a day past real time for
    // it to count as a day old.
    now = QDateTime::currentMSecsSinceEpoch() + day;
    open();
    EXPECT_FALSE(folder.exists(QStringLiteral("uploads/lease_0123456789abcdef0123456789abcdef")));
}

} // namespace
