/*
 * Keeps accounts, sign-in codes, send history, sessions, resource owners, remembered operations
 * and chat allowances in SQL tables, with most operations being one or two statements against the
 * owned database. Every other call needs the tables that migrate creates. Sign-in goes through
 * recordCode, then checkCode, then signInAccount and createSession, and later requests find the
 * account through sessionAccount. Daily use lives in three columns per account: usage_day and two
 * counters. count rewrites them when the day changes, and accountFrom reads counters from an older
 * day as 0. countChat draws on questions_used, so chat calls depend on questions counted the same
 * day.
 */
#include "service/account_store.h"

#include "service/service_secrets.h"

namespace kelvora::service {

namespace {

// This column order is the row layout accountFrom reads by index; sessionAccount lists the same
// columns in the same order.
const char* const accountColumns =
    "user_id, phone, admin, enabled, question_limit, book_limit, usage_day, questions_used, books_used";

// A usage_day other than day means the counters belong to an earlier day, so both read 0. For
// example, stored day 5 with 7 questions, read for day 6, gives 0.
Account accountFrom(const SqlRow& row, std::int64_t day)
{
    Account a;
    a.userId = asText(row[0]);
    a.phone = asText(row[1]);
    a.admin = asInteger(row[2]) != 0;
    a.enabled = asInteger(row[3]) != 0;
    a.questionLimit = asOptionalInteger(row[4]);
    a.bookLimit = asOptionalInteger(row[5]);
    const bool today = asInteger(row[6]) == day;
    a.questionsUsed = today ? asInteger(row[7]) : 0;
    a.booksUsed = today ? asInteger(row[8]) : 0;
    return a;
}

} // namespace

AccountStore::AccountStore(std::unique_ptr<SqlDatabase> db) : m_db(std::move(db)) {}

void AccountStore::migrate()
{
    // Every table and index is created in one transaction and only when missing, so running it
    // again on an existing database changes nothing.
    m_db->transaction([](SqlDatabase& db) {
        db.run("CREATE TABLE IF NOT EXISTS accounts ("
               " user_id TEXT PRIMARY KEY, phone TEXT NOT NULL UNIQUE,"
               " admin BIGINT NOT NULL DEFAULT 0, enabled BIGINT NOT NULL,"
               " question_limit BIGINT, book_limit BIGINT,"
               " usage_day BIGINT NOT NULL DEFAULT 0, questions_used BIGINT NOT NULL DEFAULT 0,"
               " books_used BIGINT NOT NULL DEFAULT 0, created_at BIGINT NOT NULL)");
        db.run("CREATE TABLE IF NOT EXISTS sms_codes ("
               " request_id TEXT PRIMARY KEY, phone TEXT NOT NULL, code_digest TEXT NOT NULL,"
               " tries BIGINT NOT NULL DEFAULT 0, expires_at BIGINT NOT NULL)");
        // Send history has no key; the two indexes serve the per-phone and per-address window
        // counts in recordCode.
        db.run("CREATE TABLE IF NOT EXISTS sms_sends (phone TEXT NOT NULL, address TEXT NOT NULL, sent_at BIGINT NOT NULL)");
        db.run("CREATE INDEX IF NOT EXISTS sms_sends_by_phone ON sms_sends (phone, sent_at)");
        db.run("CREATE INDEX IF NOT EXISTS sms_sends_by_address ON sms_sends (address, sent_at)");
        db.run("CREATE TABLE IF NOT EXISTS sessions ("
               " token_digest TEXT PRIMARY KEY, user_id TEXT NOT NULL, expires_at BIGINT NOT NULL)");
        db.run("CREATE TABLE IF NOT EXISTS resources ("
               " kind TEXT NOT NULL, resource_id TEXT NOT NULL, user_id TEXT NOT NULL, PRIMARY KEY (kind, resource_id))");
        db.run("CREATE TABLE IF NOT EXISTS operations ("
               " digest TEXT PRIMARY KEY, state TEXT NOT NULL, result TEXT, started_at BIGINT NOT NULL)");
        db.run("CREATE TABLE IF NOT EXISTS chat_calls ("
               " user_id TEXT NOT NULL, day BIGINT NOT NULL, used BIGINT NOT NULL, PRIMARY KEY (user_id, day))");
    });
}

bool AccountStore::recordCode(const std::string& requestId, const std::string& phone, const std::string& codeDigest,
                              const std::string& address, std::int64_t now, std::int64_t expiresAt,
                              const SendLimits& limits)
{
    bool allowed = false;
    m_db->transaction([&](SqlDatabase& db) {
        // Sends older than a day are pruned first, since no window checked below reaches back
        // further than an hour. Expired codes are dropped in the same transaction.
        db.run("DELETE FROM sms_sends WHERE sent_at < ?", {now - 86400});
        db.run("DELETE FROM sms_codes WHERE expires_at < ?", {now});
        // Counts the rows for one phone or address sent after since; at(0).at(0) is the single
        // COUNT value.
        const auto sends = [&](const char* sql, const std::string& who, std::int64_t since) {
            return asInteger(db.run(sql, {who, since}).at(0).at(0));
        };
        const char* byPhone = "SELECT COUNT(*) FROM sms_sends WHERE phone = ? AND sent_at > ?";
        const char* byAddress = "SELECT COUNT(*) FROM sms_sends WHERE address = ? AND sent_at > ?";
        // The windows are checked in order, and the first one that is full refuses without writing
        // anything. With a per-minute limit of 1, a send 30 seconds ago already refuses.
        if (sends(byPhone, phone, now - 60) >= limits.perNumberPerMinute) return;
        if (sends(byPhone, phone, now - 3600) >= limits.perNumberPerHour) return;
        if (sends(byAddress, address, now - 3600) >= limits.perAddressPerHour) return;
        // The send record and the code are inserted in the same transaction as the counts.
        db.run("INSERT INTO sms_sends (phone, address, sent_at) VALUES (?, ?, ?)", {phone, address, now});
        db.run("INSERT INTO sms_codes (request_id, phone, code_digest, expires_at) VALUES (?, ?, ?, ?)",
               {requestId, phone, codeDigest, expiresAt});
        allowed = true;
    });
    return allowed;
}

AccountStore::CodeOutcome AccountStore::checkCode(const std::string& requestId, const std::string& codeDigest,
                                                  std::int64_t now, int maxTries)
{
    // Counts the try and reads the digest in one statement, so concurrent tries cannot pass
    // maxTries. With 3, tries at 0, 1 and 2 pass and the fourth updates nothing.
    const auto tried = m_db->run("UPDATE sms_codes SET tries = tries + 1"
                                 " WHERE request_id = ? AND tries < ? AND expires_at > ? RETURNING code_digest",
                                 {requestId, std::int64_t(maxTries), now});
    // No updated row means the code is missing, expired or out of tries. A missing or expired row
    // is reported as Expired, a live one as Exhausted.
    if (tried.empty()) {
        const auto rows = m_db->run("SELECT expires_at FROM sms_codes WHERE request_id = ?", {requestId});
        if (rows.empty() || asInteger(rows[0][0]) <= now) return {CodeCheck::Expired, {}};
        return {CodeCheck::Exhausted, {}};
    }
    // A wrong code keeps its row and its counted try.
    if (!sameSecret(asText(tried[0][0]), codeDigest)) return {CodeCheck::Wrong, {}};
    // Used up at once: a second sign-in with the same code finds nothing.
    const auto taken = m_db->run("DELETE FROM sms_codes WHERE request_id = ? RETURNING phone", {requestId});
    // Another request deleted the row between the two statements, so of two concurrent right
    // answers only one is Accepted.
    if (taken.empty()) return {CodeCheck::Expired, {}};
    return {CodeCheck::Accepted, asText(taken[0][0])};
}

Account AccountStore::signInAccount(const std::string& phone, const std::string& newUserId,
                                    const NewAccountDefaults& defaults, bool makeAdmin, std::int64_t now,
                                    std::int64_t day)
{
    // Admin is 0 on insert. When the phone already has an account nothing changes, so newUserId
    // and the defaults take effect only on the first sign-in.
    m_db->run("INSERT INTO accounts (user_id, phone, admin, enabled, question_limit, book_limit, created_at)"
              " VALUES (?, ?, 0, ?, ?, ?, ?) ON CONFLICT (phone) DO NOTHING",
              {newUserId, phone, std::int64_t(defaults.enabled ? 1 : 0), sqlOptional(defaults.questionLimit),
               sqlOptional(defaults.bookLimit), now});
    // Runs on every sign-in with makeAdmin, which also re-enables an account that was disabled.
    if (makeAdmin) m_db->run("UPDATE accounts SET admin = 1, enabled = 1 WHERE phone = ?", {phone});
    const auto rows = m_db->run(std::string("SELECT ") + accountColumns + " FROM accounts WHERE phone = ?", {phone});
    // After the insert, or with an existing row, the phone must be present; reaching this throws.
    if (rows.empty()) throw SqlError("the account just made is missing");
    return accountFrom(rows[0], day);
}

void AccountStore::createSession(const std::string& tokenDigest, const std::string& userId, std::int64_t expiresAt)
{
    m_db->run("INSERT INTO sessions (token_digest, user_id, expires_at) VALUES (?, ?, ?)", {tokenDigest, userId, expiresAt});
}

std::optional<Account> AccountStore::sessionAccount(const std::string& tokenDigest, std::int64_t now, std::int64_t day)
{
    // Only a session unexpired at now matches. An expired row stays in the table but yields no
    // account.
    const auto rows = m_db->run(std::string("SELECT a.") + "user_id, a.phone, a.admin, a.enabled, a.question_limit,"
                                " a.book_limit, a.usage_day, a.questions_used, a.books_used"
                                " FROM sessions s JOIN accounts a ON a.user_id = s.user_id"
                                " WHERE s.token_digest = ? AND s.expires_at > ?",
                                {tokenDigest, now});
    if (rows.empty()) return std::nullopt;
    return accountFrom(rows[0], day);
}

void AccountStore::endSession(const std::string& tokenDigest)
{
    m_db->run("DELETE FROM sessions WHERE token_digest = ?", {tokenDigest});
}

std::optional<Account> AccountStore::account(const std::string& userId, std::int64_t day)
{
    const auto rows = m_db->run(std::string("SELECT ") + accountColumns + " FROM accounts WHERE user_id = ?", {userId});
    if (rows.empty()) return std::nullopt;
    return accountFrom(rows[0], day);
}

std::vector<Account> AccountStore::accounts(std::int64_t day)
{
    std::vector<Account> all;
    // Ordered by creation time with phone as the tie-breaker, so the list comes back in the same
    // order each time.
    for (const SqlRow& row : m_db->run(std::string("SELECT ") + accountColumns + " FROM accounts ORDER BY created_at, phone")) {
        all.push_back(accountFrom(row, day));
    }
    return all;
}

bool AccountStore::changeAccount(const std::string& userId, bool enabled, std::optional<long long> questionLimit,
                                 std::optional<long long> bookLimit)
{
    // RETURNING gives a row only when user_id exists, which is how false is told apart.
    return !m_db->run("UPDATE accounts SET enabled = ?, question_limit = ?, book_limit = ? WHERE user_id = ? RETURNING user_id",
                      {std::int64_t(enabled ? 1 : 0), sqlOptional(questionLimit), sqlOptional(bookLimit), userId})
                .empty();
}

AccountStore::Count AccountStore::count(const char* usedColumn, const char* otherColumn, const char* limitColumn,
                                        const std::string& userId, std::int64_t day, long long* usedNow)
{
    // The day's first count starts both counters afresh; the limit is
    // checked against today's value inside the same statement.
    const std::string used = usedColumn;
    const std::string other = otherColumn;
    const std::string limit = limitColumn;
    // Example for countQuestion with limit 5: a stored day of yesterday with 7 used makes the test
    // 0 < 5, so questions_used becomes 1, books_used 0 and usage_day today. On the same day with 5
    // used, the test 5 < 5 fails and nothing changes.
    const std::string sql = "UPDATE accounts SET " + used + " = CASE WHEN usage_day = ? THEN " + used + " + 1 ELSE 1 END, " +
                            other + " = CASE WHEN usage_day = ? THEN " + other + " ELSE 0 END, usage_day = ?" +
                            " WHERE user_id = ? AND enabled = 1 AND (" + limit + " IS NULL OR (CASE WHEN usage_day = ? THEN " +
                            used + " ELSE 0 END) < " + limit + ") RETURNING " + used;
    // Parameters follow the placeholders: day for both CASEs, the new usage_day, the user, then
    // day for the limit test.
    const auto counted = m_db->run(sql, {day, day, day, userId, day});
    if (!counted.empty()) {
        if (usedNow) *usedNow = asInteger(counted[0][0]);
        return Count::Counted;
    }
    // Nothing was updated, so a second read tells the three cases apart: missing, disabled, or
    // enabled and at the limit.
    const auto rows = m_db->run("SELECT enabled FROM accounts WHERE user_id = ?", {userId});
    if (rows.empty()) return Count::NoAccount;
    return asInteger(rows[0][0]) == 0 ? Count::Disabled : Count::LimitReached;
}

AccountStore::Count AccountStore::countQuestion(const std::string& userId, std::int64_t day, long long* usedNow)
{
    return count("questions_used", "books_used", "question_limit", userId, day, usedNow);
}

AccountStore::Count AccountStore::countBook(const std::string& userId, std::int64_t day)
{
    return count("books_used", "questions_used", "book_limit", userId, day, nullptr);
}

bool AccountStore::countChat(const std::string& userId, std::int64_t day, long long perQuestion)
{
    // One statement: the allowance is read from the account's counters of
    // the same day, so concurrent calls (and other instances) never pass it.
    const std::string allowance =
        "(SELECT CASE WHEN usage_day = ? THEN questions_used * ? ELSE 0 END FROM accounts WHERE user_id = ?)";
    // The first call of the day inserts only if the allowance is at least 1; later calls take the
    // conflict branch while used is below the allowance. With perQuestion 3 and 2 questions today,
    // the allowance is 6: calls 1 to 6 return a row and the seventh returns none.
    const std::string sql = "INSERT INTO chat_calls (user_id, day, used) SELECT CAST(? AS TEXT), CAST(? AS BIGINT), 1 WHERE " + allowance +
                            " >= 1 ON CONFLICT (user_id, day) DO UPDATE SET used = chat_calls.used + 1"
                            " WHERE chat_calls.used < " + allowance + " RETURNING used";
    const std::int64_t each = perQuestion;
    // Bind order: user and day for the inserted row, then day, perQuestion and user for each of
    // the two allowance subqueries.
    return !m_db->run(sql, {userId, day, day, each, userId, day, each, userId}).empty();
}

void AccountStore::own(const std::string& userId, const std::string& kind, const std::string& resourceId)
{
    // An existing (kind, resource_id) row is left as it is, so a later caller cannot take the
    // resource over.
    m_db->run("INSERT INTO resources (kind, resource_id, user_id) VALUES (?, ?, ?) ON CONFLICT (kind, resource_id) DO NOTHING",
              {kind, resourceId, userId});
}

bool AccountStore::owns(const std::string& userId, const std::string& kind, const std::string& resourceId)
{
    // True only when the row names this exact user, kind and id.
    return !m_db->run("SELECT 1 FROM resources WHERE kind = ? AND resource_id = ? AND user_id = ?", {kind, resourceId, userId})
                .empty();
}

AccountStore::OperationClaim AccountStore::claimOperation(const std::string& digest, std::int64_t now,
                                                          std::int64_t staleAfter)
{
    // A returned row means this call inserted the pending claim, so the caller must run the
    // operation.
    if (!m_db->run("INSERT INTO operations (digest, state, started_at) VALUES (?, 'pending', ?)"
                   " ON CONFLICT (digest) DO NOTHING RETURNING digest",
                   {digest, now})
             .empty()) {
        return {Claim::Claimed, {}};
    }
    const auto rows = m_db->run("SELECT state, result, started_at FROM operations WHERE digest = ?", {digest});
    // The row vanished between the two statements, for instance through dropOperation, so the
    // claim is tried again.
    if (rows.empty()) return claimOperation(digest, now, staleAfter);   // dropped meanwhile
    if (asText(rows[0][0]) == "done") return {Claim::Done, asText(rows[0][1])};
    // A claim left behind by a request that never finished (a crash) is taken over.
    if (asInteger(rows[0][2]) < now - staleAfter &&
        !m_db->run("UPDATE operations SET started_at = ? WHERE digest = ? AND state = 'pending' AND started_at = ?"
                   " RETURNING digest",
                   {now, digest, rows[0][2]})
             .empty()) {
        // The update checks that started_at still holds the value just read, so only one of
        // several requests taking over a stale claim gets Claimed. With staleAfter 600, a claim
        // started 700 seconds ago qualifies.
        return {Claim::Claimed, {}};
    }
    // A fresh claim held by another request, or a stale one another request has just taken over,
    // stays Pending for this caller.
    return {Claim::Pending, {}};
}

void AccountStore::finishOperation(const std::string& digest, const std::string& result)
{
    // Stores the result that later claims of the same digest return as Done.
    m_db->run("UPDATE operations SET state = 'done', result = ? WHERE digest = ?", {result, digest});
}

void AccountStore::dropOperation(const std::string& digest)
{
    // Only a pending claim is removed, so a finished result is kept; after a drop the digest can
    // be claimed anew.
    m_db->run("DELETE FROM operations WHERE digest = ? AND state = 'pending'", {digest});
}

} // namespace kelvora::service
