#pragma once

#include "service/sql_database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::service {

// One account with today's use (a count from an earlier Beijing day reads 0).
struct Account {
    std::string userId;
    std::string phone;
    bool admin = false;
    bool enabled = false;
    std::optional<long long> questionLimit;   // none: no limit
    std::optional<long long> bookLimit;
    long long questionsUsed = 0;
    long long booksUsed = 0;
};

struct NewAccountDefaults {
    bool enabled = true;
    std::optional<long long> questionLimit;
    std::optional<long long> bookLimit;
};

// How often codes may be sent: per number within a minute and an hour, per
// client address within an hour.
struct SendLimits {
    int perNumberPerMinute = 1;
    int perNumberPerHour = 5;
    int perAddressPerHour = 20;
};

// Everything the service keeps, on any SqlDatabase. Secrets arrive here as
// digests only. Every count is one atomic statement, so concurrent requests
// (and several service instances on one PostgreSQL database) never lose an
// update.
class AccountStore {
public:
    explicit AccountStore(std::unique_ptr<SqlDatabase> db);

    // Creates the tables that are missing.
    void migrate();

    // Keeps a code's digest for five minutes, unless the number or the
    // address asked too often lately (then false and nothing is kept).
    bool recordCode(const std::string& requestId, const std::string& phone, const std::string& codeDigest,
                    const std::string& address, std::int64_t now, std::int64_t expiresAt, const SendLimits& limits);

    enum class CodeCheck { Accepted, Wrong, Expired, Exhausted };
    struct CodeOutcome {
        CodeCheck check;
        std::string phone;   // when accepted
    };
    // One try of a code. Each try is counted before the comparison; after
    // `maxTries` tries even the right code is refused. An accepted code is
    // used up.
    CodeOutcome checkCode(const std::string& requestId, const std::string& codeDigest, std::int64_t now, int maxTries);

    // The phone's account, made on its first sign-in with `newUserId` and the
    // defaults; `makeAdmin` raises it to an enabled administrator.
    Account signInAccount(const std::string& phone, const std::string& newUserId, const NewAccountDefaults& defaults,
                          bool makeAdmin, std::int64_t now, std::int64_t day);

    void createSession(const std::string& tokenDigest, const std::string& userId, std::int64_t expiresAt);
    std::optional<Account> sessionAccount(const std::string& tokenDigest, std::int64_t now, std::int64_t day);
    void endSession(const std::string& tokenDigest);

    std::optional<Account> account(const std::string& userId, std::int64_t day);
    std::vector<Account> accounts(std::int64_t day);
    // False when there is no such account.
    bool changeAccount(const std::string& userId, bool enabled, std::optional<long long> questionLimit,
                       std::optional<long long> bookLimit);

    enum class Count { Counted, Disabled, LimitReached, NoAccount };
    // When counted and `usedNow` is given, it receives the day's count with
    // this one, as the counting statement left it (no second read).
    Count countQuestion(const std::string& userId, std::int64_t day, long long* usedNow = nullptr);
    Count countBook(const std::string& userId, std::int64_t day);
    // One chat completion of the day, allowed while the day's chat calls stay
    // below `perQuestion` times the questions counted that day. False when
    // that allowance is used up.
    bool countChat(const std::string& userId, std::int64_t day, long long perQuestion);

    // Which account a provider resource (a file, an index job) belongs to.
    // The first owner keeps it.
    void own(const std::string& userId, const std::string& kind, const std::string& resourceId);
    bool owns(const std::string& userId, const std::string& kind, const std::string& resourceId);

    // Operations whose result is remembered, keyed by a digest.
    enum class Claim { Claimed, Pending, Done };
    struct OperationClaim {
        Claim state;
        std::string result;   // when done
    };
    OperationClaim claimOperation(const std::string& digest, std::int64_t now, std::int64_t staleAfter);
    void finishOperation(const std::string& digest, const std::string& result);
    void dropOperation(const std::string& digest);

    SqlDatabase& database() { return *m_db; }

private:
    Count count(const char* usedColumn, const char* otherColumn, const char* limitColumn, const std::string& userId,
                std::int64_t day, long long* usedNow);

    std::unique_ptr<SqlDatabase> m_db;
};

} // namespace kelvora::service
