/*
 * Checks the account-administration helpers. readLimitField turns typed limit text into a limit.
 * AccountChange serializes an edit and keeps the user id in the JSON type it was given.
 * ServiceAccounts::load reads the profile and the user list from a fake account service behind
 * scoped endpoints, and after close() it stops sending.
 */
#include "accounts/service_accounts.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_account_service.h"

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

TEST(ServiceAccountsTest, LimitFieldsTakeOnlyWholeNumbersInRange)
{
    // Each case pairs typed text with whether it is accepted and, if it is, the limit it yields.
    // An accepted empty or blank field yields no limit (nullopt).
    struct Case {
        const char* typed;
        bool valid;
        std::optional<qint64> limit;
    };
    // Accepted: ASCII digits from 0 to 1000000, with surrounding spaces or leading zeros. Refused:
    // anything above that, signs, decimals even when whole, exponents, full-width or other
    // non-ASCII numerals, and digit strings too long for any integer.
    const Case cases[] = {
        {"", true, std::nullopt},      {"  ", true, std::nullopt},   {"0", true, 0},          {" 25 ", true, 25},
        {"1000000", true, 1000000},    {"007", true, 7},             {"1000001", false, {}},  {"-1", false, {}},
        {"2.5", false, {}},            {"3.0", false, {}},           {"１０", false, {}},      {"+5", false, {}},
        {"1e3", false, {}},            {"十", false, {}},            {"99999999999999999999999", false, {}},
    };
    for (const Case& c : cases) {
        const auto read = readLimitField(QString::fromUtf8(c.typed));
        EXPECT_EQ(read.has_value(), c.valid) << c.typed;
        // The inner optional is compared only for accepted text, since a refused entry has no
        // limit to check.
        if (read && c.valid) {
            EXPECT_EQ(*read, c.limit) << c.typed;
        }
    }
}

TEST(ServiceAccountsTest, AChangeIsSentWithTheIdAsReceived)
{
    // The userId is written as it arrived, a string or a number, and an absent limit is written as
    // null rather than left out.
    EXPECT_EQ(dumpJson(AccountChange{Json("u-2"), false, std::nullopt, 5}.toJson()),
              R"({"userId":"u-2","enabled":false,"questionLimit":null,"bookLimit":5})");
    EXPECT_EQ(dumpJson(AccountChange{Json(7), true, 0, std::nullopt}.toJson()),
              R"({"userId":7,"enabled":true,"questionLimit":0,"bookLimit":null})");
}

TEST(ServiceAccountsTest, ReadsTheProfileAndTheListAsTheServiceGivesThem)
{
    FakeHttpsServer server;
    ScopedEndpoints endpoints(endpointsFor(server));
    FakeAccountService service(server, QStringLiteral("tok"));
    service.profile["admin"] = true;
    service.profile["enabled"] = 1;   // only true counts for the profile
    service.users = Json::array({Json{{"userId", 1}, {"phone", "13800000000"}, {"admin", true}, {"enabled", 1}},
                                 Json{{"userId", "b"}, {"phone", "13900000000"}, {"enabled", "yes"}, {"questionLimit", 0}}});
    ServiceAccounts accounts(ConnectionSettings{{ConnectionSettings::serviceMode, "managed"},
                                                {ConnectionSettings::serviceToken, "tok"}});
    // The profile and the list judge enabled differently. The profile takes only JSON true, while
    // a list entry takes 1 but not "yes". A missing questionLimit reads as no limit, while an
    // explicit 0 stays 0.
    const ServiceAccounts::State state = await(accounts.load());
    EXPECT_FALSE(state.profile.enabled);
    EXPECT_TRUE(state.profile.admin);
    ASSERT_EQ(state.accounts.size(), 2);
    EXPECT_TRUE(state.accounts[0].enabled);   // 1 counts in the list
    EXPECT_FALSE(state.accounts[1].enabled);
    EXPECT_EQ(limitText(state.accounts[0].questionLimit), "不限");
    EXPECT_EQ(limitText(state.accounts[1].questionLimit), "0");
    EXPECT_EQ(countText(state.accounts[1].questionsUsed), "0");

    // A list that is not an array is no list.
    service.users = Json::object();
    EXPECT_THROW(await(accounts.load()), FormatError);
    // A closed pane's client sends nothing more.
    accounts.close();
    EXPECT_THROW(await(accounts.load()), NetworkError);
}
