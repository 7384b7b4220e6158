#include "platform/log/loggers.hpp"

#include <cxxabi.h>

#include <mutex>
#include <typeinfo>

namespace platform::log {
namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

// The thrown type as written in the code: std::throw_with_nested wraps it in a library template.
std::string current_type_name() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "unknown exception";
    std::string name = demangle(type->name());
    const std::string wrapper = "std::_Nested_exception<";
    if (name.rfind(wrapper, 0) == 0 && name.back() == '>') name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    return name;
}

void describe_into(std::exception_ptr error, std::string& out, bool nested) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        out += nested ? "\nCaused by " : "";
        out += current_type_name() + ": " + e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            describe_into(std::current_exception(), out, true);
        }
    } catch (...) {
        out += nested ? "\nCaused by " : "";
        out += current_type_name();
    }
}

}  // namespace

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

std::shared_ptr<spdlog::logger> root_logger() { return get_logger("root"); }

std::string describe_exception(std::exception_ptr error) {
    std::string out;
    if (error) describe_into(error, out, false);
    return out;
}

void log_exception(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message,
                   std::exception_ptr error) {
    if (!logger.should_log(level)) return;
    std::string text(message);
    if (error) text += "\n" + describe_exception(error);
    logger.log(level, spdlog::string_view_t(text));
}

}  // namespace platform::log
