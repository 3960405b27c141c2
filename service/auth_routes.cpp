// Sign-in by SMS code and the session routes.
#include "service/service_secrets.h"
#include "service/service_server.h"
#include "service/value_forms.h"
#include "core/wire_paths.h"

#include <regex>

namespace kelvora::service {

namespace {

// True only for exactly six ASCII digits, because regex_match must match the whole string. So
// "123456" passes, while "12345", "1234567" and " 123456" fail.
bool sixDigits(const std::string& code)
{
    // A function-local static, so the pattern is compiled once, on the first call, and reused by
    // every later call.
    static const std::regex pattern("^[0-9]{6}$");
    return std::regex_match(code, pattern);
}

} // namespace

void ServiceServer::addAuthRoutes()
{
    // The code is recorded, under the send limits, before it is sent. A request refused with 429
    // therefore sends no SMS. The store only ever gets a digest of the code; the plain code goes
    // to m_sms.send alone.
    post(serviceRoute::sms, [this](const Request& request, Response& response) {
        const std::optional<Json> body = objectBody(request, response);
        if (!body) return;
        const std::string phone = textField(*body, "phone");
        if (!isMainlandMobile(phone)) return refuse(response, 400, "请输入正确的中国大陆手机号。");
        const std::int64_t now = m_now();
        const std::string requestId = randomHex(16);
        const std::string code = randomCode();
        // The record ties the digest to requestId, the phone and the client address, and expires
        // it at now + codeSeconds. A false return is answered as sending too often.
        if (!m_store.recordCode(requestId, phone, codeDigest(requestId, code), request.remote_addr, now, now + codeSeconds,
                                sendLimits)) {
            m_log.line("SMS refused for " + maskedPhone(phone) + ": sent too often");
            return refuse(response, 429, "验证码发送过于频繁，请稍后再试。");
        }
        try {
            m_sms.send(phone, code);
        } catch (const std::exception& e) {
            m_log.line("SMS to " + maskedPhone(phone) + " failed: " + e.what());
            return refuse(response, 502, "验证码发送失败，请稍后重试。");
        }
        // Only requestId goes back to the client. The client sends it with the typed code at
        // login, where it looks the record up and goes into the digest again.
        answer(response, Json{{"requestId", requestId}});
    });

    post(serviceRoute::login, [this](const Request& request, Response& response) {
        const std::optional<Json> body = objectBody(request, response);
        if (!body) return;
        const auto consent = body->find("consent");
        // Consent must be JSON true. A missing field, a string, the number 1 or false is refused
        // before anything is checked against the store.
        if (consent == body->end() || !consent->is_boolean() || !consent->get<bool>()) {
            return refuse(response, 400, "请先阅读并同意用户协议和隐私政策。");
        }
        const std::string requestId = textField(*body, "requestId");
        const std::string code = textField(*body, "code");
        if (requestId.empty()) return refuse(response, 400, "请先获取验证码。");
        // Malformed codes are refused here, so they never reach checkCode or its count of tries.
        if (!sixDigits(code)) return refuse(response, 400, "请输入六位验证码。");
        const std::int64_t now = m_now();
        // The digest is built from requestId and the typed code, the same way as when it was sent.
        // The store then decides Wrong, Expired, Exhausted or Accepted, with codeTries as the
        // limit.
        const AccountStore::CodeOutcome outcome = m_store.checkCode(requestId, codeDigest(requestId, code), now, codeTries);
        switch (outcome.check) {
        case AccountStore::CodeCheck::Wrong: return refuse(response, 400, "验证码不正确。");
        case AccountStore::CodeCheck::Expired: return refuse(response, 400, "验证码已失效，请重新获取。");
        case AccountStore::CodeCheck::Exhausted: return refuse(response, 429, "验证码错误次数过多，请重新获取。");
        case AccountStore::CodeCheck::Accepted: break;
        }
        // An empty firstAdministratorPhone never matches, so no account signs in as administrator
        // while it is unset.
        const bool administrator =
            !m_config.firstAdministratorPhone.empty() && outcome.phone == m_config.firstAdministratorPhone;
        const NewAccountDefaults defaults{m_config.newAccountsEnabled, m_config.newAccountQuestionLimit,
                                          m_config.newAccountBookLimit};
        const Account account = m_store.signInAccount(outcome.phone, randomHex(16), defaults, administrator, now, today());
        // The client gets the plain token and the store keeps only its digest. Later requests are
        // found by tokenDigest(bearerToken(request)), as logout does below.
        const std::string token = randomHex(32);
        const std::int64_t expiresAt = now + sessionSeconds;
        m_store.createSession(tokenDigest(token), account.userId, expiresAt);
        m_log.line("signed in " + maskedPhone(account.phone) + " as " + account.userId);
        answer(response, Json{{"token", token}, {"userId", account.userId}, {"expiresAt", expiresAt}, {"phone", account.phone}});
    });

    get(serviceRoute::me, [this](const Request& request, Response& response) {
        const std::optional<Account> account = signedIn(request, response);
        if (!account) return;
        answer(response, Json{{"userId", account->userId}, {"phone", account->phone}});
    });

    post(serviceRoute::logout, [this](const Request& request, Response& response) {
        // signedIn writes the refusal itself, so the route only returns. The session ended is the
        // one whose token came with this request.
        if (!signedIn(request, response)) return;
        m_store.endSession(tokenDigest(bearerToken(request)));
        answer(response, Json::object());
    });
}

} // namespace kelvora::service
