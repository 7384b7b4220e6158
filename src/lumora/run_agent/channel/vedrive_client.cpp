/*
 * Keeps an agent subscribed to its broker queue, runs the requests that arrive there and sends
 * back the replies. Requests wait in the intake until the message worker acknowledges and executes
 * them; replies wait in a pipeline that the response worker pumps. A third worker replaces the
 * connection before its access token expires, while a lost connection is made again on the thread
 * that reports the loss. Connections carry a generation number, which tells late events of a
 * replaced one from those of the current one. A stop is marked first, then the connections are
 * closed, then the workers are waited for.
 */
#include "lumora/run_agent/channel/vedrive_client.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "lumora/iam/auth/token/token_manager.hpp"
#include "lumora/run_agent/channel/broker_connection.hpp"
#include "lumora/run_agent/channel/vedrive_listener.hpp"
#include "lumora/run_agent/channel/vedrive_records.hpp"
#include "lumora/run_agent/commands/command.hpp"
#include "lumora/run_agent/commands/command_factory.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/endpoint/client.hpp"
#include "lumora/run_agent/status/agent_metrics.hpp"
#include "platform/log/loggers.hpp"
#include "platform/memory/free_memory.hpp"
#include "platform/msgpack/codec.hpp"
#include "platform/system/thread_name.hpp"
#include "platform/tls/client_context.hpp"

namespace lumora::run_agent {

namespace msgpack = platform::msgpack;
namespace stomp = platform::stomp;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// An error frame that answers a SEND which no resend can fix: a destination the broker does not take or does
// not know, or access refused for a reason other than an expired token (which the next connection renews).
bool is_final_refusal(const stomp::Frame& frame) {
    const std::string message = frame.header_or("message", "");
    if (message == "Invalid destination" || message == "not_found") return true;
    // The header reads access_refused in both cases, so the body decides: one that mentions
    // `expired` is not final, and on_error() then closes the connection at once so that a new
    // login follows.
    return message == "access_refused" && frame.body.find("expired") == std::string::npos;
}

// The broker's destination kinds, each followed by a name.
bool is_destination(std::string_view text) {
    static constexpr std::array<std::string_view, 6> prefixes = {"/queue/",     "/topic/",      "/exchange/",
                                                                 "/amq/queue/", "/temp-queue/", "/reply-queue/"};
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) {
        // A name has to follow the prefix: `/queue/a` passes, `/queue/` alone does not.
        return text.size() > prefix.size() && text.starts_with(prefix);
    });
}

// Serves the metrics label, so a procedure that is absent or not a string gives an empty string
// instead of an exception.
std::string procedure_of(const msgpack::Value& record) {
    const msgpack::Value* procedure = record.find("procedure");
    return procedure && procedure->is_string() ? procedure->as_string() : std::string();
}

std::string request_id_of(const msgpack::Value& record) {
    const msgpack::Value* request_id = record.find("request_id");
    return request_id ? msgpack::describe(*request_id) : "(none)";
}

// Resumes the replies held back for a switch-over of connections when the attempt ends, made or not.
struct ResumeReplies {
    // Null until the replies are about to be held back, so an attempt that fails earlier resumes
    // nothing.
    ReplyPipeline* replies = nullptr;
    ResumeReplies() = default;
    ResumeReplies(const ResumeReplies&) = delete;
    ResumeReplies& operator=(const ResumeReplies&) = delete;
    ~ResumeReplies() {
        if (replies) replies->resume();
    }
};

ReplyPipelineSettings pipeline_settings(const ChannelSettings& settings) {
    ReplyPipelineSettings pipeline;
    pipeline.window_replies = settings.reply_window;
    pipeline.queue_replies = settings.reply_queue;
    pipeline.receipt_timeout = settings.receipt_timeout;
    pipeline.backoff_factor = settings.backoff_factor;
    pipeline.max_attempts = settings.max_attempts;
    return pipeline;
}

// After a message or reply this large, the memory it took is handed back to the system.
constexpr std::size_t LARGE_MESSAGE = 1024 * 1024;

// Rounds to the nearest millisecond: 0.0126 s becomes 13 ms, not 12.
std::chrono::milliseconds seconds_to_wait(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace

// The queue name is made from agent_id_ and stands in for a username that was not given. Members
// are initialised in the order the class declares them, not in the order written here, so
// agent_id_ must be declared before queue_name_, and queue_name_ before username_.
VEDriveClient::VEDriveClient(std::shared_ptr<const Client> client,
                             std::shared_ptr<const commands::CommandFactory> command_factory,
                             boost::asio::io_context& event_loop, std::string agent_id,
                             std::optional<std::string> username, ChannelSettings settings)
    : client_(std::move(client)),
      command_factory_(std::move(command_factory)),
      event_loop_(event_loop),
      agent_id_(std::move(agent_id)),
      queue_name_(agent_queue_name(agent_id_)),
      username_(username.value_or(queue_name_)),
      settings_(settings),
      intake_(settings.max_message_size),
      replies_(*this, pipeline_settings(settings)) {}

VEDriveClient::~VEDriveClient() {
    is_running_ = false;
    mark_stopped();
    // An exception that left the destructor would end the program, so a failed disconnect is
    // logged and the threads are still joined.
    try {
        disconnect();
    } catch (...) {
        platform::log::log_exception(agent_logger(), spdlog::level::err,
                                     "Failed to disconnect when stopping vedrive connection");
    }
    // Unlike stop(), this joins without a deadline: the workers use the members of this object and
    // must not outlive it.
    shut_down_threads();
    static_cast<void>(close_connection());  // every worker was joined just before
}

// Connects on the calling thread before a worker exists, so the caller sees a failed first
// connection as an exception. A stop during that time counts as a normal end and returns quietly.
void VEDriveClient::start() {
    try {
        connect();
    } catch (...) {
        if (stopped()) return;  // stopped while connecting, e.g. because the agent queue is gone
        throw;
    }
    std::lock_guard lock(threads_mutex_);
    // stop() marks the stop before it takes this lock. Either the mark is seen here and no worker
    // starts, or stop() gets the lock later and finds the workers to wait for.
    if (stopped()) return;
    is_running_ = true;
    response_thread_ = start_worker("VEDriveResponseProcessor", &VEDriveClient::process_responses);
    message_thread_ = start_worker("VEDriveMessageProcessor", &VEDriveClient::process_messages);
    renewal_thread_ = start_worker("VEDriveConnectionRenewal", &VEDriveClient::renew_connections);
}

// A std::thread cannot be joined with a time limit, so the worker also carries a future that
// becomes ready when its body returns; wait_for_worker() waits on that. The lambda is mutable
// because it owns the promise and set_value() changes it.
VEDriveClient::Worker VEDriveClient::start_worker(const char* name, void (VEDriveClient::*body)()) {
    std::promise<void> done;
    Worker worker;
    worker.finished = done.get_future();
    worker.thread = std::thread([this, name, body, done = std::move(done)]() mutable {
        platform::system::name_this_thread(name);
        (this->*body)();
        done.set_value();
    });
    return worker;
}

void VEDriveClient::stop() {
    status::agent_metrics().channel.stopping();
    // The running procedure's children are ended here, before the time for the workers starts.
    mark_stopped();
    {
        // Under the lock that start() holds while it starts the workers, so that none outlives this.
        std::lock_guard lock(threads_mutex_);
        is_running_ = false;
        // The first stop fixes one deadline for the workers together, and a second call does not
        // extend it. With a wait of 10 s, three slow workers hold this up for 10 s, not 30.
        if (!join_deadline_) join_deadline_ = SteadyClock::now() + settings_.thread_stop_wait;
    }
    try {
        disconnect();
    } catch (...) {
        platform::log::log_exception(agent_logger(), spdlog::level::err,
                                     "Failed to disconnect when stopping vedrive connection");
    }
    {
        std::lock_guard lock(threads_mutex_);
        wait_for_worker(response_thread_);
        wait_for_worker(message_thread_);
        wait_for_worker(renewal_thread_);
    }
    // The handler captures the loop and not `this`, so it can still run after the client is gone.
    boost::asio::post(event_loop_, [&loop = event_loop_] { loop.stop(); });
}

// Finishes what stop() began and expects the stop to be marked already; otherwise a reconnect loop
// could hold its lock for as long as the broker is away. Returns false when a worker is still
// running at the deadline, and can then be called again.
bool VEDriveClient::close_connection() {
    {
        // A reconnect loop or a renewal still running ends at once now; wait for them to let go.
        std::lock_guard reconnecting(reconnect_mutex_);
        // on_disconnected() holds reconnect_mutex_ while connect() takes connect_mutex_. Taking
        // them here in the reverse order could deadlock.
        std::lock_guard connecting(connect_mutex_);
    }
    std::shared_ptr<stomp::Connection> last;
    {
        std::lock_guard lock(connection_mutex_);
        // Only the pointer is moved under the lock. The receiver thread may be in
        // on_disconnected(), which needs connection_mutex_, so joining it with the lock held could
        // wait forever.
        last = std::move(connection_);
    }
    last.reset();  // dropping the last reference joins the receiver thread
    return join_lingering_workers();
}

// The caller holds threads_mutex_ and has set join_deadline_, which is read here without a check.
// A deadline that has passed still joins a worker that has finished.
void VEDriveClient::wait_for_worker(std::optional<Worker>& worker) {
    if (!worker) return;
    if (worker->finished.wait_until(*join_deadline_) == std::future_status::ready) {
        worker->thread.join();
    } else {
        // Still ending its procedure: close_connection() waits for it.
        lingering_.push_back(std::move(*worker));
    }
    worker.reset();
}

bool VEDriveClient::join_lingering_workers() {
    std::lock_guard lock(threads_mutex_);
    // Without a deadline from stop(), nothing is waited for and just the workers that have already
    // finished are joined.
    const auto deadline = join_deadline_.value_or(SteadyClock::now());
    std::erase_if(lingering_, [&](Worker& worker) {
        if (worker.finished.wait_until(deadline) != std::future_status::ready) return false;
        worker.thread.join();
        return true;
    });
    return lingering_.empty();
}

void VEDriveClient::shut_down_threads() {
    std::lock_guard lock(threads_mutex_);
    for (auto* worker : {&response_thread_, &message_thread_, &renewal_thread_}) {
        // Moving the worker out leaves the optional engaged with an emptied Worker, hence the
        // reset() that follows.
        if (*worker) lingering_.push_back(std::move(**worker));
        worker->reset();
    }
    for (auto& worker : lingering_) {
        if (worker.thread.joinable()) worker.thread.join();
    }
    lingering_.clear();
}

// The passcode callback keeps a reference to `token`, a local variable of make_connection(), so it
// may be called only while that method runs. A later call overwrites the token, which keeps the
// stored expiry in step with the passcode last handed out. The TLS context is made once and reused
// by later connections; connect_mutex_, held by the caller, keeps two threads from making it
// together.
stomp::ConnectionOptions VEDriveClient::connection_options(std::optional<TokenLife>& token, bool renewal) {
    if (client_->is_ssl() && !tls_context_) {
        tls_context_ = platform::tls::create_ssl_context(client_->verify_ssl(), client_->certificate());
    }
    stomp::ConnectionOptions options = broker_connection_options(*client_, tls_context_.get(), username_);
    options.passcode_source = [this, &token, renewal] {
        try {
            return fresh_passcode(token);
        } catch (...) {
            // A failed renewal leaves the current connection serving, so it is not reported to the
            // channel metrics as an outage.
            if (!renewal) status::agent_metrics().channel.token_unavailable();
            throw;
        }
    };
    if (!renewal) options.on_open_retry = [] { status::agent_metrics().channel.broker_unreachable(); };
    options.max_message_size = settings_.max_message_size;
    options.open_backoff_max = settings_.reconnect_backoff_max;
    // Before the agent has ever served, a certificate it cannot verify is a setting to mend, not an outage.
    options.certificate_failure_is_final = !ever_connected_;
    return options;
}

std::string VEDriveClient::fresh_passcode(std::optional<TokenLife>& token) {
    // Taken before the token is fetched, so the computed expiry errs on the early side: if
    // fetching takes 2 s and the token then has 300 s left, it is treated as expiring 298 s from
    // that moment.
    const auto fetched = SteadyClock::now();
    iam::AccessToken access = client_->token_manager()->valid_access_token(ROLLOVER_MARGIN, stop_source_.get_token());
    if (access.expires_in < MIN_TOKEN_VALIDITY) {
        throw stomp::ConnectFailed(fmt::format(
            "The identity server's access token expires in {:.0f} s, too soon to log in to the broker with it",
            access.expires_in));
    }
    token = TokenLife{access.value, fetched + seconds_to_wait(access.expires_in), access.lifetime};
    return std::move(access.value);
}

void VEDriveClient::connect() { make_connection(false); }

// Makes a connection beside the current one and swaps them only once the new subscription is
// confirmed, so a failed renewal leaves the old connection in place. connect_mutex_ keeps a
// renewal and a reconnect from doing this together, which also means that at most one subscription
// is pending.
void VEDriveClient::make_connection(bool renewal) {
    std::lock_guard one_at_a_time(connect_mutex_);
    // Clears the mark of an earlier disconnect(); with it still set, on_disconnected() would not
    // reconnect after a loss of the new connection.
    disconnecting_ = false;
    std::optional<TokenLife> token;
    std::shared_ptr<stomp::Connection> connection;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(connection_mutex_);
        // Checked under the same lock that publishes connecting_. A stop is marked before
        // disconnect() takes this lock, so either it is seen here or disconnect() finds the new
        // connection and closes it.
        if (stopped()) throw stomp::ConnectFailed("The broker channel was stopped");
        if (!renewal) status::agent_metrics().channel.attempt_started();
        generation = ++last_generation_;
        auto listener = std::make_shared<VEDriveListener>(*this, generation);
        connection = std::make_shared<stomp::Connection>(connection_options(token, renewal), listener);
        listener->connection = connection;
        connecting_ = connection;
    }
    std::shared_ptr<stomp::Connection> replaced;
    // Declared outside the try block so that it lives until the method ends. On success the
    // replies resume after on_connected() and after the old connection was told to disconnect; on
    // failure, after the new one was.
    ResumeReplies draining;
    try {
        open(*connection, token);
        subscribe(*connection, generation);
        if (renewal) {
            // Set before drain(), so that an exception from the drain resumes the replies too.
            draining.replies = &replies_;
            replies_.drain(settings_.receipt_timeout);
        }
        std::lock_guard lock(connection_mutex_);
        connecting_.reset();
        if (stopped()) throw stomp::ConnectFailed("The broker channel was stopped");
        // A loss before this point went unnoticed by on_disconnected (the connection was not current yet).
        if (!connection->is_connected()) {
            throw stomp::ConnectFailed("The broker closed the connection right after the subscription");
        }
        replaced = std::exchange(connection_, connection);
        connection_generation_ = generation;
        rollover_at_.reset();
        // The lead is a tenth of the token's lifetime, capped at the margin: a token that lives
        // 300 s is renewed no more than 30 s before it expires. This keeps a short-lived token
        // from being due as soon as it is in use. Without a token no renewal is planned.
        if (token) rollover_at_ = token->expires - seconds_to_wait(std::min(ROLLOVER_MARGIN, token->lifetime / 10));
    } catch (...) {
        {
            // Unwinding has already released the lock taken in the try block, so it can be taken
            // again. It is released before disconnect(), since the handling of a lost connection
            // needs it too.
            std::lock_guard lock(connection_mutex_);
            connecting_.reset();
        }
        connection->disconnect();
        throw;
    }
    ever_connected_ = true;
    status::agent_metrics().broker_connects.add();
    status::agent_metrics().channel.subscribed();
    agent_logger().info("Waiting for instructions from ZAT server");
    replies_.on_connected();
    // Comes after the swap: on_disconnected() then finds an older generation and does not start a
    // reconnect.
    if (replaced) replaced->disconnect();
}

// `token` refers to the variable that the passcode callback fills during connect(). It is empty
// when this method is entered and can hold the refused token by the time the exception is caught.
void VEDriveClient::open(stomp::Connection& connection, const std::optional<TokenLife>& token) {
    try {
        connection.connect();
    } catch (const stomp::ConnectRefused&) {
        // Most often a token the broker no longer takes (revoked, or the clock stepped): the next attempt
        // must not present it again.
        if (token) client_->token_manager()->drop_refused_access_token(token->value, stop_source_.get_token());
        throw;
    }
}

void VEDriveClient::subscribe(stomp::Connection& connection, std::uint64_t generation) {
    const std::string receipt_id = new_uuid();
    {
        std::lock_guard lock(connection_mutex_);
        // Registered before the frame is sent, because the receipt can arrive on another thread
        // before subscribe() returns, and on_receipt() would not recognise it.
        subscription_ = PendingSubscription{generation, receipt_id, std::nullopt, false};
    }
    connection.subscribe(queue_name_, "1", "client-individual",
                         {{"prefetch-count", std::to_string(intake_.prefetch_count())}, {"receipt", receipt_id}});
    std::unique_lock lock(connection_mutex_);
    // The wait releases connection_mutex_, which lets settle_subscription() record the outcome. It
    // ends on a confirmation, a failure, the timeout or a stop. The predicate may dereference
    // subscription_ because only this method clears it, and connect_mutex_ admits one caller at a
    // time.
    const bool settled = state_changed_.wait_for(lock, stop_source_.get_token(), settings_.receipt_timeout,
                                                 [&] { return subscription_->confirmed || subscription_->failure; });
    const PendingSubscription outcome = *std::exchange(subscription_, std::nullopt);
    if (stopped()) throw stomp::ConnectFailed("The broker channel was stopped");
    if (!settled) {
        throw stomp::ConnectFailed(fmt::format("The broker did not confirm the subscription to {} within {} ms",
                                               queue_name_, settings_.receipt_timeout.count()));
    }
    if (outcome.failure) {
        throw stomp::ConnectFailed(
            fmt::format("The broker refused the subscription to {}: {}", queue_name_, *outcome.failure));
    }
}

// Often has nothing to do: on_disconnected() reports every lost connection here, even one whose
// subscription was confirmed long ago. Such calls, and those from another generation, must not
// touch a subscription that is pending now.
void VEDriveClient::settle_subscription(std::uint64_t generation, std::optional<std::string> failure) {
    {
        std::lock_guard lock(connection_mutex_);
        if (!subscription_ || subscription_->generation != generation || subscription_->confirmed) return;
        if (failure) {
            subscription_->failure = std::move(failure);
        } else {
            subscription_->confirmed = true;
        }
    }
    state_changed_.notify_all();
}

bool VEDriveClient::awaits_subscription(std::uint64_t generation) const {
    std::lock_guard lock(connection_mutex_);
    return subscription_ && subscription_->generation == generation && !subscription_->confirmed;
}

// The quotes belong to the search text: agent 7 looks for 'agent.7' and is not taken for the agent
// in 'agent.71'.
bool VEDriveClient::names_agent_queue(const stomp::Frame& frame) const {
    const std::string queue = "'agent." + agent_id_ + "'";
    return frame.body.find(queue) != std::string::npos ||
           frame.header_or("message", "").find(queue) != std::string::npos;
}

// Closes the connection being made as well as the current one, so that a stop also ends an attempt
// under way. The mark is set first, so that on_disconnected() sees a loss caused here as intended.
// The pointers are copied under the lock and used outside it, because closing can lead to
// callbacks that take the lock.
void VEDriveClient::disconnect(bool attempt_reconnect) {
    if (!attempt_reconnect) disconnecting_ = true;
    std::shared_ptr<stomp::Connection> current;
    std::shared_ptr<stomp::Connection> connecting;
    {
        std::lock_guard lock(connection_mutex_);
        current = connection_;
        connecting = connecting_;
    }
    if (current) current->disconnect();
    if (connecting) connecting->disconnect();
}

// Does nothing when that generation is no longer current, so a late error from a replaced
// connection cannot close its successor.
void VEDriveClient::close_generation(std::uint64_t generation) {
    std::shared_ptr<stomp::Connection> connection;
    {
        std::lock_guard lock(connection_mutex_);
        if (connection_generation_ == generation) connection = connection_;
    }
    if (connection) connection->disconnect();
}

// Reads both values under one lock, so the generation belongs to the connection returned. After an
// error frame the pointer is null although the connection may still be open to deliver receipts.
std::pair<std::shared_ptr<stomp::Connection>, std::uint64_t> VEDriveClient::current_connection() const {
    std::lock_guard lock(connection_mutex_);
    // The broker ends a connection after an error frame: what is sent on it meanwhile may be taken or not.
    if (connection_generation_ == broken_generation_) return {nullptr, connection_generation_};
    return {connection_, connection_generation_};
}

void VEDriveClient::on_message(IncomingRequest request) {
    // Copied first, because the request is moved into offer() even when the queue refuses it.
    const std::string message_id = request.message_id;
    if (!intake_.offer(std::move(request))) {
        agent_logger().warn("The request queue is full: message {} is left to the broker, which delivers it again",
                            message_id);
    }
}

// Receipts for the subscription and for replies arrive the same way; what does not match the
// pending subscription goes to the reply pipeline. The lock is released before
// settle_subscription(), which takes it itself.
void VEDriveClient::on_receipt(std::string receipt_id, std::uint64_t connection_generation) {
    bool subscribed = false;
    {
        std::lock_guard lock(connection_mutex_);
        subscribed = subscription_ && subscription_->generation == connection_generation &&
                     subscription_->receipt_id == receipt_id;
    }
    if (subscribed) {
        settle_subscription(connection_generation, std::nullopt);
    } else {
        replies_.on_receipt(std::move(receipt_id));
    }
}

void VEDriveClient::on_disconnected(std::uint64_t connection_generation) {
    // These three steps come before the generation check because they concern replaced and
    // unfinished connections too. A connection that is still being made is not current, so
    // settle_subscription() is what tells the waiting subscribe() of its loss.
    intake_.drop_connection(connection_generation);
    replies_.on_connection_lost(connection_generation);
    settle_subscription(connection_generation, "the connection closed before the broker confirmed the subscription");
    {
        std::lock_guard lock(connection_mutex_);
        // Only the loss of the current connection matters; an older one was replaced on purpose.
        if (connection_generation != connection_generation_) return;
    }
    if (disconnecting_ || stopped()) return;
    std::lock_guard reconnecting(reconnect_mutex_);
    if (stopped()) return;
    status::agent_metrics().broker_connection_losses.add();
    status::agent_metrics().channel.lost();
    agent_logger().error("webstomp connection lost, attempting to reconnect");
    for (int failures = 0; !stopped(); ++failures) {
        {
            std::lock_guard lock(connection_mutex_);
            if (connection_generation != connection_generation_) return;  // a renewal got there first
        }
        try {
            connect();
            if (stopped()) disconnect();  // stop() came while this connection was being made
            return;
        } catch (...) {
            if (stopped()) return;
            status::agent_metrics().channel.attempt_failed();
            const auto wait = reconnect_backoff(failures);
            platform::log::log_exception(agent_logger(), spdlog::level::warn,
                                         fmt::format("Failed to connect to server, retrying in {} ms", wait.count()));
            // A stop cuts this short, and the loop condition then ends the loop.
            pause(wait);
        }
    }
}

// The wait doubles with each failure up to the cap, and the jitter is applied last. With an
// initial 500 ms and a cap of 30 s, failures 0, 1 and 2 give ceilings of 500, 1000 and 2000 ms,
// and failure 6 gives 32 s, cut to 30 s.
std::chrono::milliseconds VEDriveClient::reconnect_backoff(int failures) const {
    constexpr int DOUBLINGS = 16;  // far beyond any cap, and no overflow
    const std::chrono::milliseconds ceiling = settings_.reconnect_backoff_initial *
                                              (1 << std::min(failures, DOUBLINGS));
    return stomp::full_jitter(std::min(ceiling, settings_.reconnect_backoff_max));
}

// Sorts the error into one of four cases: the agent's queue is gone, which stops the client; the
// pending subscription was refused, which fails that attempt; a reply was refused for good, which
// the pipeline settles; or something else, which closes the connection so that on_disconnected()
// makes a new one.
void VEDriveClient::on_error(const stomp::Frame& frame, std::uint64_t connection_generation) {
    agent_logger().error("Received error frame: {}", stomp::describe(frame, true));
    const std::string message = frame.header_or("message", "");
    const std::optional<std::string> receipt_id =
        frame.header("receipt-id") ? std::optional(*frame.header("receipt-id")) : std::nullopt;
    const bool subscription = awaits_subscription(connection_generation);
    // RabbitMQ says not_found both for the agent's queue and for a reply's exchange: only the former ends the
    // agent.
    const bool answers_reply = receipt_id && replies_.awaits(*receipt_id);
    if (message == "not_found" && (subscription || (!answers_reply && names_agent_queue(frame)))) {
        agent_logger().error(
            "The agent queue no longer exists on the server, probably because this agent has been deleted. "
            "Shutting down.");
        stop();
        return;
    }
    if (subscription) {
        settle_subscription(connection_generation, fmt::format("{}: {}", message, frame.body));
        return;  // connect() closes the connection
    }
    {
        std::lock_guard lock(connection_mutex_);
        // From here current_connection() gives no connection for this generation, and the time
        // noted next lets the renewal worker close it if the broker does not.
        broken_generation_ = connection_generation;
        broken_since_ = SteadyClock::now();
    }
    if (is_final_refusal(frame)) {
        // The broker ends the connection itself, after the receipts of the replies it took behind the refused
        // one: closing it first would lose those receipts and send the replies twice.
        replies_.on_refused(connection_generation, receipt_id, fmt::format("{}: {}", message, frame.body));
        return;
    }
    close_generation(connection_generation);
}

// Backs up the final-refusal path of on_error(), which leaves closing to the broker. With a
// receipt timeout of 30 s, the first check at least 30 s after the error frame closes the
// connection. Clearing broken_since_ makes this happen once per error, and a connection that was
// replaced meanwhile is left alone.
void VEDriveClient::close_broken_connection_if_overdue() {
    std::uint64_t broken = 0;
    {
        std::lock_guard lock(connection_mutex_);
        if (connection_generation_ != broken_generation_ || !broken_since_ ||
            SteadyClock::now() < *broken_since_ + settings_.receipt_timeout) {
            return;
        }
        broken = broken_generation_;
        broken_since_.reset();
    }
    agent_logger().warn("The broker did not end the connection after its error frame; closing it");
    close_generation(broken);
}

void VEDriveClient::send_result(const std::string& destination, const msgpack::Value& request_id,
                                const std::string& correlation_id, msgpack::Map details, bool progress) {
    queue_reply(make_result_record(request_id, std::move(details), progress), destination, correlation_id);
}

void VEDriveClient::send_error(const msgpack::Value& msg, const std::string& destination,
                               const std::string& correlation_id, const std::string& error) {
    // process_messages() compares this count before and after a request, which also catches an
    // error that a command reports through send_error() without throwing.
    errors_sent_.fetch_add(1, std::memory_order_relaxed);
    queue_reply(make_error_record(msg, error), destination, correlation_id);
}

void VEDriveClient::queue_reply(const msgpack::Value& record, const std::string& destination,
                                const std::string& correlation_id) {
    if (!replies_.enqueue(OutgoingReply{msgpack::encode(record), destination, correlation_id, request_id_of(record)})) {
        agent_logger().info("The broker channel stopped before the reply to {} was sent", destination);
    }
}

void VEDriveClient::process_messages() {
    while (is_running_) {
        std::optional<IncomingRequest> request = intake_.next(settings_.queue_poll);
        if (!request) continue;
        const bool large = request->body.size() >= LARGE_MESSAGE;
        status::RequestCount counted;
        try {
            agent_logger().info("Received message ID {} for correlation ID {}, replying to {}", request->message_id,
                                request->correlation_id, request->reply_to);
            // Acknowledged before it is run, so a connection lost during a long procedure does not
            // bring the request back. The reply-to check comes afterwards for a similar reason: a
            // message that cannot be answered would otherwise be delivered again and again.
            if (!acknowledge(*request)) continue;
            if (!is_destination(request->reply_to)) {
                throw stomp::StompError(
                    fmt::format("Message {} has no reply-to destination ('{}'): it cannot be answered",
                                request->message_id, request->reply_to));
            }
            if (request->dropped_body_size) {
                refuse_oversized(*request);
                counted.finish(status::RequestOutcome::error);
                continue;
            }
            const msgpack::Value record = msgpack::decode(request->body);
            counted.procedure(procedure_of(record));
            const std::uint64_t errors_before = errors_sent_.load(std::memory_order_relaxed);
            // A failure in here can be answered, since the record was decoded and the destination
            // checked. The outer handler just logs, because what reaches it may have no usable
            // record or destination.
            try {
                if (!handle_request(record, *request)) counted.finish(status::RequestOutcome::duplicate);
            } catch (...) {
                platform::log::log_exception(agent_logger(), spdlog::level::err, "Error handling vedrive message");
                send_error(record, request->reply_to, request->correlation_id,
                           commands::failure_text(std::current_exception()));
            }
            counted.finish(errors_sent_.load(std::memory_order_relaxed) == errors_before
                               ? status::RequestOutcome::ok
                               : status::RequestOutcome::error);
        } catch (...) {
            platform::log::log_exception(agent_logger(), spdlog::level::err, "Error in VEDriveMessageProcessor");
            counted.finish(status::RequestOutcome::error);
        }
        // Frees the body before the memory is handed back; otherwise it would still be in use at
        // that point. The decoded record went with the try block.
        request.reset();
        if (large) platform::memory::return_free_memory();
    }
}

// The caller has checked that dropped_body_size is set. The reply carries a null request ID, so
// the correlation ID is what ties it to the request.
void VEDriveClient::refuse_oversized(const IncomingRequest& request) {
    const std::string failure = fmt::format("The message of {} bytes exceeds the limit of {} bytes and was not run",
                                            *request.dropped_body_size, settings_.max_message_size);
    agent_logger().error("Message {} for correlation ID {}: {}", request.message_id, request.correlation_id, failure);
    // Its request ID and procedure were in the body, which was not kept.
    send_error(msgpack::Value(msgpack::Map{{"request_id", msgpack::Value()}, {"procedure", ""}}), request.reply_to,
               request.correlation_id, failure);
}

bool VEDriveClient::acknowledge(const IncomingRequest& request) {
    if (request.message_id.empty()) {
        throw stomp::StompError("The message has no message-id header and cannot be acknowledged");
    }
    // The request holds a weak pointer, so a queued one does not keep an ended connection alive.
    // Locking it keeps the connection in existence until the acknowledgement is sent.
    const auto connection = request.connection.lock();
    // An acknowledgement on another connection would be refused or would name another message.
    if (!connection || !connection->is_connected()) {
        agent_logger().info("Message {} arrived on a broker connection that has ended; the broker delivers it again",
                            request.message_id);
        return false;
    }
    connection->ack(request.message_id);
    return true;
}

bool VEDriveClient::handle_request(const msgpack::Value& record, const IncomingRequest& request) {
    const msgpack::Value& request_id = commands::required_entry(record, "request_id");
    // The ID is remembered before the command runs, so a copy is discarded even if the first run
    // failed. The message was acknowledged by then, so a discarded copy does not come back.
    if (!intake_.first_time(request_id)) {
        agent_logger().warn("Received duplicate request ID {}, discarding", msgpack::describe(request_id));
        return false;
    }
    const auto command = command_factory_->create(*this, record, request.reply_to, request.correlation_id);
    agent_logger().info("Executing command {}", command->to_string());
    command->execute();
    return true;
}

// The deadline of one poll per round lets the loop look at is_running_ again when there is nothing
// to send.
void VEDriveClient::process_responses() {
    while (is_running_) replies_.pump(SteadyClock::now() + settings_.queue_poll);
}

void VEDriveClient::renew_connections() {
    while (is_running_) {
        close_broken_connection_if_overdue();
        roll_over_if_due();
        // The cast drops fractions of a millisecond, so the wait may end just before the renewal
        // is due; the next round then waits for the rest. A time already past gives no wait.
        pause(std::chrono::duration_cast<std::chrono::milliseconds>(next_rollover_check() - SteadyClock::now()));
    }
}

// With a poll of 1 s, a renewal due in 300 ms gives 300 ms and one due in 5 minutes gives 1 s. The
// cap also keeps the check for an overdue broken connection regular.
SteadyClock::time_point VEDriveClient::next_rollover_check() const {
    const auto now = SteadyClock::now();
    std::lock_guard lock(connection_mutex_);
    // A renewal that is due but could not start (no connection to renew) is looked at again after a poll.
    if (rollover_at_ && *rollover_at_ > now) return std::min(now + settings_.queue_poll, *rollover_at_);
    return now + settings_.queue_poll;
}

void VEDriveClient::roll_over_if_due() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(connection_mutex_);
        // A connection that is already lost is left to on_disconnected(), which makes a new one
        // with its own renewal time.
        if (!rollover_at_ || SteadyClock::now() < *rollover_at_ || !connection_ || !connection_->is_connected()) return;
        generation = connection_generation_;
    }
    agent_logger().info("Renewing the broker connection before its access token expires");
    try {
        make_connection(true);
    } catch (...) {
        if (stopped()) return;
        platform::log::log_exception(agent_logger(), spdlog::level::warn, "Could not renew the broker connection");
        std::lock_guard lock(connection_mutex_);
        // Tries again after a backoff whose ceiling is eight times the initial wait, within the
        // cap. If a reconnect replaced the connection meanwhile, its own renewal time stands.
        if (connection_generation_ == generation) rollover_at_ = SteadyClock::now() + reconnect_backoff(3);
    }
}

// Ends the waits but joins nothing, so it can run before any lock is taken. Queued requests are
// discarded unacknowledged. Both stop() and the destructor call this, so each step has to bear
// being repeated.
void VEDriveClient::mark_stopped() {
    stop_source_.request_stop();  // wakes pause() and the subscription wait by itself
    intake_.stop();
    replies_.stop();
}

bool VEDriveClient::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(connection_mutex_);
    // The predicate stays false, so a notification meant for subscribe() does not shorten the
    // pause; just the time running out or a stop ends it.
    state_changed_.wait_for(lock, stop_source_.get_token(), duration, [] { return false; });
    return !stopped();
}

}  // namespace lumora::run_agent
