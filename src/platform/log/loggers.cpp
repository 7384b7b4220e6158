/*
 * Hands out loggers by name from spdlog's registry and turns exceptions into readable text. A
 * description is built by rethrowing the exception, reading its type and message inside the
 * handler, and recursing into whatever is nested in it. Logging an exception joins that text to
 * the caller's message as a single record.
 */
#include "platform/log/loggers.hpp"

#include <cxxabi.h>

#include <mutex>
#include <typeinfo>

namespace platform::log {
namespace {

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it is released with free. If it fails,
    // the mangled name is used as it is.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

// The thrown class's own name, as a reader knows it ("filesystem_error", not
// "std::filesystem::__cxx11::filesystem_error"). std::throw_with_nested and Boost's throw_exception wrap
// the thrown class in a template of their own.
std::string short_type_name(std::string name) {
    for (const std::string wrapper : {"std::_Nested_exception<", "boost::wrapexcept<"}) {
        if (name.starts_with(wrapper) && name.ends_with('>'))
            name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    }
    // Template arguments go first, because rfind would otherwise stop at a "::" inside them:
    // "ns::Box<std::string>" becomes "ns::Box" and then "Box".
    name = name.substr(0, name.find('<'));
    const auto scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

std::string current_type_name() {
    // This reads the exception being handled, so it has to be called from inside a catch block.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? short_type_name(demangle(type->name())) : "unknown exception";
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
    // Lookup and registration are two steps under one lock: register_logger throws on a name that
    // is already taken, which two threads asking at once could otherwise cause.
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
    // The text goes in as a string view, not as a format string, so braces in an exception message
    // stay literal.
    logger.log(level, spdlog::string_view_t(text));
}

}  // namespace platform::log
