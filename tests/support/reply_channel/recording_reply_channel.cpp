/*
 * Records the replies that code under test sends, so that a test can check them afterwards. Both
 * send methods build a RecordedReply and append it to one list under the mutex; replies() copies
 * that list out, and summaries() turns such a copy into short texts for comparison.
 */
#include "support/reply_channel/recording_reply_channel.hpp"

namespace test_support {

std::string RecordedReply::summary() const {
    // An error shows only its text, such as "error: no such file"; other replies show their kind,
    // followed by the "output" entry if details has one.
    if (is_error) return "error: " + error;
    std::string text = progress ? "progress" : "result";
    for (const auto& [key, value] : details)
        if (key == platform::msgpack::Value("output")) text += ": " + platform::msgpack::describe(value);
    return text;
}

void RecordingReplyChannel::send_result(const std::string& destination, const platform::msgpack::Value& request_id,
                                        const std::string& correlation_id, platform::msgpack::Map details,
                                        bool progress) {
    RecordedReply reply;
    reply.destination = destination;
    reply.correlation_id = correlation_id;
    reply.request_id = request_id;
    reply.details = std::move(details);
    reply.progress = progress;
    // Locked only for the append, so senders on other threads do not wait while a reply is being
    // filled in.
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

void RecordingReplyChannel::send_error(const platform::msgpack::Value& msg, const std::string& destination,
                                       const std::string& correlation_id, const std::string& error) {
    RecordedReply reply;
    reply.is_error = true;
    reply.destination = destination;
    reply.correlation_id = correlation_id;
    reply.msg = msg;
    reply.error = error;
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::vector<RecordedReply> RecordingReplyChannel::replies() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while further replies arrive.
    return replies_;
}

std::vector<std::string> RecordingReplyChannel::summaries() const {
    std::vector<std::string> texts;
    // replies() has released the mutex by now, so the texts are built without holding up senders.
    for (const auto& reply : replies()) texts.push_back(reply.summary());
    return texts;
}

}  // namespace test_support
