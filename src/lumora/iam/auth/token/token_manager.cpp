/*
 * Obtains tokens from the identity server, holds the latest set in tokens_ and renews it when a
 * read finds it expired or close to it. Readers go through _retrieve_tokens or its coroutine twin,
 * which under lock_ return the held set, spend the refresh token, or request a new grant. Each
 * answer passes through store, which stamps the expiry time, and replace_tokens, which keeps the
 * log masking in step with the set held. Dropping the access token makes the next read renew it.
 * lock_ has to be recursive, since several methods retrieve tokens while holding it.
 */
#include "lumora/iam/auth/token/token_manager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <stdexcept>

#include "lumora/iam/auth/client/unexpected_status.hpp"
#include "lumora/iam/auth/iam_exception.hpp"
#include "platform/http/errors.hpp"
#include "platform/http/wait.hpp"
#include "platform/log/loggers.hpp"
#include "platform/log/secrets.hpp"

namespace lumora::iam {
namespace {

std::shared_ptr<spdlog::logger> token_manager_logger() {
    static const auto log = platform::log::get_logger("lumora.iam.auth.token.token_manager");
    return log;
}

std::optional<std::string> text_member(const TokenMap& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> non_empty_text_member(const TokenMap& map, const char* key) {
    auto value = text_member(map, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// A 400 whose body contains one of the listed texts counts as a refused refresh token, to be
// answered with a new grant; other failures are rethrown by the callers.
bool is_valid_refresh_failure(const UnexpectedStatus& failure) {
    if (failure.status_code() != 400) return false;
    for (const auto& text : VALID_REFRESH_FAILURES) {
        if (failure.content().find(text) != std::string::npos) return true;
    }
    return false;
}

// The distinct token values of the map: a refresh token handed back unchanged is one value, not two.
std::set<std::string> tokens_of(const TokenMap& map) {
    std::set<std::string> tokens;
    for (const char* key : {TokenManager::ACCESS_TOKEN, TokenManager::REFRESH_TOKEN, TokenManager::ID_TOKEN}) {
        if (auto token = text_member(map, key)) tokens.insert(std::move(*token));
    }
    return tokens;
}

// A year: longer than any identity server grants, short enough for every clock and duration type to add.
constexpr double MAX_LIFETIME_SECONDS = 365.0 * 24 * 3600;

// The lifetime an answer states in "expires_in" (checked numeric by store()), within [0, a year]: a huge
// or negative figure from the identity server must not overflow the expiry or a caller's duration.
double lifetime_of(const TokenMap& map) {
    const double stated = map.at(TokenManager::EXPIRES_IN).get<double>();
    return stated > 0 ? std::min(stated, MAX_LIFETIME_SECONDS) : 0;
}

constexpr auto LOCK_POLL = std::chrono::milliseconds(10);

}  // namespace

double system_unix_time() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The manager's lock, taken by a coroutine: polled, so that a blocking retrieval on another thread never
// blocks the event loop while it waits.
class TokenManager::AsyncLock {
public:
    static boost::asio::awaitable<AsyncLock> acquire(std::recursive_timed_mutex& mutex) {
        while (!mutex.try_lock()) co_await platform::http::async_sleep_for(LOCK_POLL);
        co_return AsyncLock(mutex);
    }
    AsyncLock(AsyncLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    AsyncLock& operator=(AsyncLock&&) = delete;
    // A mutex has to be released by the thread that took it, so a coroutine holding this guard
    // must be resumed on that same thread.
    ~AsyncLock() {
        if (mutex_) mutex_->unlock();
    }

private:
    explicit AsyncLock(std::recursive_timed_mutex& mutex) : mutex_(&mutex) {}
    std::recursive_timed_mutex* mutex_;
};

namespace {

// Tells the observer how the token request in its scope ended: well once succeeded() was called, else badly.
class RequestReport {
public:
    explicit RequestReport(const std::function<void(bool)>& observer) : observer_(observer) {}
    RequestReport(const RequestReport&) = delete;
    RequestReport& operator=(const RequestReport&) = delete;
    // Also runs when an exception leaves the scope, which is how failures get reported. The
    // observer must not throw: a destructor is noexcept by default, so an escaping exception ends
    // the program.
    ~RequestReport() {
        if (observer_) observer_(succeeded_);
    }
    void succeeded() { succeeded_ = true; }

private:
    const std::function<void(bool)>& observer_;
    bool succeeded_ = false;
};

}  // namespace

TokenManager::TokenManager(Credentials credentials, std::string grant_type, TokenManagerArgs args)
    : KeycloakUrl(std::move(args.config)),
      credentials_(std::move(credentials)),
      lazy_init_(args.lazy_init),
      grant_type_(std::move(grant_type)),
      redirect_uri_(std::move(args.redirect_uri)),
      verify_ssl_(std::move(args.verify_ssl)),
      client_options_(std::move(args.client_options)),
      clock_(std::move(args.clock)),
      on_token_request_(std::move(args.on_token_request)),
      token_requester_(std::move(args.token_requester)),
      refresh_requester_(std::make_shared<RefreshTokenGrantTokenRequester>()) {
    token_manager_logger()->debug("Creating connection factory for credentials: {}.", credentials_.to_string());
    client_options_.verify_ssl = verify_ssl_;
    // A requester passed in wins over the table, so a grant type the table lacks is accepted with
    // it, provided that the credentials suit the grant type.
    if (!token_requester_) {
        auto it = TOKEN_REQUESTERS.find(grant_type_);
        if (it == TOKEN_REQUESTERS.end()) {
            throw std::invalid_argument("No token requester for grant_type " + grant_type_ + ".");
        }
        token_requester_ = it->second;
    }
    if (!credentials_.suitable_for(grant_type_)) {
        throw std::invalid_argument("Credentials " + credentials_.to_string() + " are not suitable for grant_type " +
                                    grant_type_ + ".");
    }
    // An eager manager makes its shared client first, so that the request below uses it. If that
    // request fails, the constructor throws.
    if (!lazy_init_) {
        internal_client_ = std::make_shared<NoAuthClient>(url(), client_options_);
        trigger_refresh(false);
    }
}

TokenManager::~TokenManager() {
    for (const auto& token : tokens_of(tokens_)) platform::log::unregister_secret(token);
}

std::shared_ptr<TokenManager> TokenManager::client_credentials_grant(const std::string& client_id,
                                                                     const std::string& client_secret_key,
                                                                     const std::optional<std::string>& realm,
                                                                     const std::optional<Environment>& process_env,
                                                                     TokenManagerArgs args) {
    return std::make_shared<TokenManager>(Credentials::service(client_id, client_secret_key, realm, process_env),
                                          "client_credentials", std::move(args));
}

std::shared_ptr<TokenManager> TokenManager::kc_admin_password_grant(const std::optional<Environment>& process_env,
                                                                    const std::optional<std::string>& username,
                                                                    const std::optional<std::string>& password,
                                                                    const std::optional<std::string>& client_id,
                                                                    TokenManagerArgs args) {
    return std::make_shared<TokenManager>(Credentials::kc_admin(username, password, client_id, process_env), "password",
                                          std::move(args));
}

std::shared_ptr<TokenManager> TokenManager::realm_user_password_grant(
    const std::string& username, const std::string& password, const std::optional<std::string>& realm,
    const std::optional<Environment>& process_env, const std::optional<std::string>& client_id, TokenManagerArgs args) {
    return std::make_shared<TokenManager>(Credentials::realm_user(username, password, realm, client_id, process_env),
                                          "password", std::move(args));
}

// A request that can be cancelled gets a client of its own, because the stop token is part of the
// client's options and the shared client serves other requests too.
std::shared_ptr<NoAuthClient> TokenManager::client_for_request(std::stop_token cancel) {
    if (cancel.stop_possible()) {
        NoAuthClientOptions options = client_options_;
        options.cancel = std::move(cancel);
        return std::make_shared<NoAuthClient>(url(), std::move(options));
    }
    // Lazy managers keep no client: each request gets a fresh one, dropped after it.
    return internal_client_ ? internal_client_ : std::make_shared<NoAuthClient>(url(), client_options_);
}

// Tokens without a numeric expiry count as expired. With expires_at 1000 and a leeway of 10, the
// token is good at 985, with 5 seconds to spare, and expired at 990, where nothing is left.
bool TokenManager::_access_token_expired(double leeway) const {
    auto it = tokens_.find(EXPIRES_AT);
    if (it == tokens_.end() || !it->is_number()) return true;
    const double expires_at = it->get<double>();
    return expires_at == 0 || expires_at - clock_() - leeway <= 0;
}

void TokenManager::store(TokenMap answer) {
    auto expires_in = answer.is_object() ? answer.find(EXPIRES_IN) : answer.end();
    if (!answer.is_object() || expires_in == answer.end() || !expires_in->is_number()) {
        throw IamException("Token endpoint of " + url() +
                           " answered without a numeric \"expires_in\" in a JSON object; "
                           "the tokens held so far are kept");
    }
    // Round half to even, as the default floating-point rounding mode does.
    answer[EXPIRES_AT] = static_cast<long long>(std::nearbyint(clock_() + lifetime_of(answer)));
    // The answer replaces the whole set: one without a refresh token leaves none held, and the
    // next renewal asks for a new grant.
    replace_tokens(std::move(answer));
}

// With A and R held and B and R coming in, B is registered, A is unregistered and R is left alone.
void TokenManager::replace_tokens(TokenMap tokens) {
    const auto held = tokens_of(tokens_);
    const auto kept = tokens_of(tokens);
    // New values are masked before dropped ones are released, so no value is ever unmasked while held.
    for (const auto& token : kept) {
        if (!held.count(token)) platform::log::register_secret(token);
    }
    for (const auto& token : held) {
        if (!kept.count(token)) platform::log::unregister_secret(token);
    }
    tokens_ = std::move(tokens);
}

TokenMap TokenManager::_retrieve_tokens(double leeway, std::stop_token cancel) {
    token_manager_logger()->debug("TokenManager.access_token.start");
    std::lock_guard guard(lock_);
    // Returns before the report exists, so the observer hears of requests and not of reads served
    // from the held set.
    if (non_empty_text_member(tokens_, ACCESS_TOKEN) && !_access_token_expired(leeway)) return tokens_;
    RequestReport report(on_token_request_);
    auto client = client_for_request(std::move(cancel));
    const auto refresh = non_empty_text_member(tokens_, REFRESH_TOKEN);
    if (!refresh) {
        store(token_requester_->new_tokens(credentials_, url(), redirect_uri_, *client));
        report.succeeded();
        return tokens_;
    }
    try {
        store(refresh_requester_->new_tokens(credentials_, url(), redirect_uri_, *client, refresh));
    } catch (const UnexpectedStatus& failure) {
        if (!is_valid_refresh_failure(failure)) throw;
        token_manager_logger()->debug("Refresh token no longer accepted, requesting a new {} grant", grant_type_);
        // A refused refresh and the grant that follows count as one request for the observer,
        // judged by the grant's outcome.
        store(token_requester_->new_tokens(credentials_, url(), redirect_uri_, *client));
    }
    report.succeeded();
    return tokens_;
}

// Follows _retrieve_tokens, but without a choice of leeway or cancellation. The lock is held
// across the awaits, so other threads wait for this answer instead of sending a request of their
// own.
boost::asio::awaitable<TokenMap> TokenManager::_retrieve_tokens_async() {
    token_manager_logger()->debug("TokenManager.access_token.start");
    AsyncLock guard = co_await AsyncLock::acquire(lock_);
    if (non_empty_text_member(tokens_, ACCESS_TOKEN) && !_access_token_expired()) co_return tokens_;
    RequestReport report(on_token_request_);
    auto client = client_for_request();
    const auto refresh = non_empty_text_member(tokens_, REFRESH_TOKEN);
    // co_await is not allowed inside a catch block, so the handler just notes that a new grant is
    // needed and the request is made after it.
    bool new_grant = !refresh;
    if (refresh) {
        try {
            store(co_await refresh_requester_->new_tokens_async(credentials_, url(), redirect_uri_, *client, refresh));
        } catch (const UnexpectedStatus& failure) {
            if (!is_valid_refresh_failure(failure)) throw;
            token_manager_logger()->debug("Refresh token no longer accepted, requesting a new {} grant", grant_type_);
            new_grant = true;
        }
    }
    if (new_grant) store(co_await token_requester_->new_tokens_async(credentials_, url(), redirect_uri_, *client));
    report.succeeded();
    co_return tokens_;
}

std::optional<std::string> TokenManager::access_token() { return text_member(_retrieve_tokens(), ACCESS_TOKEN); }
// Renewal depends on the access token's expiry alone; the ID token's own lifetime is not looked
// at, and the result is empty if the answer held none.
std::optional<std::string> TokenManager::id_token() { return text_member(_retrieve_tokens(), ID_TOKEN); }
std::optional<std::string> TokenManager::refresh_token() { return text_member(_retrieve_tokens(), REFRESH_TOKEN); }

// A free lock is taken even if cancellation was already requested; the request is noticed after a
// wait of LOCK_POLL has failed.
std::unique_lock<std::recursive_timed_mutex> TokenManager::lock_unless_cancelled(const std::stop_token& cancel) {
    std::unique_lock guard(lock_, std::defer_lock);
    // Taken the moment the holder lets go; the cancellation is looked at between the waits.
    while (!guard.try_lock_for(LOCK_POLL)) {
        if (cancel.stop_requested()) {
            throw platform::http::Cancelled("Waiting for the token request to " + url() + ": cancelled", 0, true);
        }
    }
    return guard;
}

// A larger min_validity renews earlier; one smaller than LEEWAY_SECONDS changes nothing. It is a
// wish, not a guarantee: if 600 seconds are asked for and the server grants 300, the fresh token
// is returned with about 300 left and each such call renews again. Callers can see this from the
// remaining time in the result.
AccessToken TokenManager::valid_access_token(double min_validity, std::stop_token cancel) {
    // Taken here, ahead of the retrieval's own lock, so that the wait for another thread's request
    // can be cancelled.
    const auto guard = lock_unless_cancelled(cancel);
    const TokenMap& tokens = _retrieve_tokens(std::max<double>(min_validity, LEEWAY_SECONDS), std::move(cancel));
    auto token = text_member(tokens, ACCESS_TOKEN);
    if (!token) throw IamException("The identity server at " + url() + " sent no access token");
    // store() made sure of a numeric expires_in and stamped expires_at.
    return AccessToken{std::move(*token), tokens.at(EXPIRES_AT).get<double>() - clock_(), lifetime_of(tokens)};
}

boost::asio::awaitable<std::optional<std::string>> TokenManager::access_token_async() {
    co_return text_member(co_await _retrieve_tokens_async(), ACCESS_TOKEN);
}
boost::asio::awaitable<std::optional<std::string>> TokenManager::id_token_async() {
    co_return text_member(co_await _retrieve_tokens_async(), ID_TOKEN);
}
boost::asio::awaitable<std::optional<std::string>> TokenManager::refresh_token_async() {
    co_return text_member(co_await _retrieve_tokens_async(), REFRESH_TOKEN);
}

// Keeps the refresh token, so the next retrieval can try a refresh before a new grant. Takes no
// lock itself; its callers here already hold lock_.
void TokenManager::clear_access_token() {
    TokenMap remaining = tokens_;
    for (const char* key : {ACCESS_TOKEN, ID_TOKEN, EXPIRES_AT}) remaining.erase(key);
    replace_tokens(std::move(remaining));
}

// With lazy the renewal is left to the next read; otherwise it happens now, under the same hold of
// the lock, so no other thread gets in between.
void TokenManager::trigger_refresh(bool lazy) {
    std::lock_guard guard(lock_);
    clear_access_token();
    if (!lazy) _retrieve_tokens();
}

// Drops the token only if it is still the refused one. When two requests are refused with A and
// the first leads to B, the second report of A leaves B in place.
void TokenManager::drop_refused_access_token(const std::string& refused, std::stop_token cancel) {
    const auto guard = lock_unless_cancelled(cancel);
    if (text_member(tokens_, ACCESS_TOKEN) == refused) clear_access_token();
}

boost::asio::awaitable<void> TokenManager::trigger_refresh_async(bool lazy) {
    AsyncLock guard = co_await AsyncLock::acquire(lock_);
    clear_access_token();
    // Retrieval acquires the lock a second time, which succeeds at once because this thread
    // already owns the recursive mutex.
    if (!lazy) co_await _retrieve_tokens_async();
}

}  // namespace lumora::iam
