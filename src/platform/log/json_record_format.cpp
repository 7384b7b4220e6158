/*
 * Turns spdlog records into single lines of ordered JSON and renders their local timestamps. The
 * formatter masks the message and the thread's current fields first and encodes the finished
 * object last, so masking sees the raw text and not its JSON escapes. It keeps no state between
 * records, which is why a clone is just a new object.
 */
#include "platform/log/json_record_format.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log/local_time.hpp"
#include "platform/log/record_fields.hpp"
#include "platform/log/record_format.hpp"
#include "platform/log/secrets.hpp"

namespace platform::log {
namespace {

class JsonFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        nlohmann::ordered_json record;
        record["time"] = rfc3339_local(msg.time);
        record["level"] = level_name(msg.level);
        record["logger"] = std::string(msg.logger_name.data(), msg.logger_name.size());
        record["message"] = redact(std::string(msg.payload.data(), msg.payload.size()));
        if (const ScopedRecordFields* scope = ScopedRecordFields::current()) {
            auto& group = record[scope->group()] = nlohmann::ordered_json::object();
            for (const auto& [name, value] : scope->fields()) group[redact(name)] = redact(value);
        }
        // An indent of -1 keeps the object on one line, and a line break inside a message comes
        // out as an escape. With the replace handler, invalid UTF-8 does not make dump() throw.
        const std::string line = record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        dest.append(line.data(), line.data() + line.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<JsonFormatter>(); }
};

}  // namespace

std::string rfc3339_local(std::chrono::system_clock::time_point time) {
    const std::tm local = local_tm(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    const long offset = static_cast<long>(utc_offset(time).count());
    // The sign is printed apart from the digits: -210 minutes gives magnitude 210 and "-03:30",
    // where dividing -210 itself would put a minus in both parts.
    const long magnitude = offset < 0 ? -offset : offset;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, (millis + 1000) % 1000,
                       offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::unique_ptr<spdlog::formatter> make_json_record_formatter() { return std::make_unique<JsonFormatter>(); }

}  // namespace platform::log
