#include "platform/single_instance.h"

#include <gtest/gtest.h>

using kelvora::SingleInstance;

TEST(SingleInstance, OneHolderAtATimeAndTheLockGoesWithItsHolder)
{
    auto first = std::make_unique<SingleInstance>(QStringLiteral("KelvoraTestInstance"));
    EXPECT_EQ(first->acquire(), SingleInstance::State::Acquired);
    EXPECT_EQ(first->acquire(), SingleInstance::State::Acquired);
    SingleInstance second(QStringLiteral("KelvoraTestInstance"));
    EXPECT_EQ(second.acquire(), SingleInstance::State::AlreadyRunning);
    SingleInstance other(QStringLiteral("KelvoraOtherInstance"));
    EXPECT_EQ(other.acquire(), SingleInstance::State::Acquired);
    first.reset();
    EXPECT_EQ(second.acquire(), SingleInstance::State::Acquired);
}
