/*
 * Converts the command-line choices between enum members, their texts and spdlog levels. Both
 * directions read the same table per enum, so a text that to_text gives for a listed member is
 * also accepted by the matching parser.
 */
#include "lumora/run_agent/common/options.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace lumora::run_agent {

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a holds. The
// casts are needed since std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename E, std::size_t N>
std::optional<E> from_text(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [value, name] : table)
        if (iequals(name, text)) return value;
    // Only a whole name matches: "info" finds "INFO", while "inf" and an empty text end here.
    return std::nullopt;
}

template <typename E, std::size_t N>
std::string_view text_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [v, name] : table)
        if (v == value) return name;
    // A value without a row gives an empty view; the others point at string literals, so they
    // outlive the call.
    return {};
}

constexpr std::array<std::pair<GuiOptions, std::string_view>, 2> GUI_TEXTS{
    {{GuiOptions::true_, "True"}, {GuiOptions::false_, "False"}}};
// A new member needs a row here as well as a case in to_level, or its text is empty and the parser
// refuses it.
constexpr std::array<std::pair<LogLevelOptions, std::string_view>, 5> LEVEL_TEXTS{
    {{LogLevelOptions::trace, "TRACE"},
     {LogLevelOptions::debug, "DEBUG"},
     {LogLevelOptions::info, "INFO"},
     {LogLevelOptions::warning, "WARNING"},
     {LogLevelOptions::error, "ERROR"}}};
constexpr std::array<std::pair<ServiceOptions, std::string_view>, 5> SERVICE_TEXTS{
    {{ServiceOptions::install, "INSTALL"},
     {ServiceOptions::start, "START"},
     {ServiceOptions::stop, "STOP"},
     {ServiceOptions::remove, "REMOVE"},
     {ServiceOptions::restart, "RESTART"}}};

}  // namespace

std::string_view to_text(GuiOptions value) { return text_of(GUI_TEXTS, value); }
std::string_view to_text(LogLevelOptions value) { return text_of(LEVEL_TEXTS, value); }
std::string_view to_text(ServiceOptions value) { return text_of(SERVICE_TEXTS, value); }
std::optional<GuiOptions> gui_option_from_text(std::string_view text) { return from_text(GUI_TEXTS, text); }
std::optional<LogLevelOptions> log_level_from_text(std::string_view text) { return from_text(LEVEL_TEXTS, text); }
std::optional<ServiceOptions> service_option_from_text(std::string_view text) { return from_text(SERVICE_TEXTS, text); }

spdlog::level::level_enum to_level(LogLevelOptions value) {
    switch (value) {
        case LogLevelOptions::trace: return spdlog::level::trace;
        case LogLevelOptions::debug: return spdlog::level::debug;
        case LogLevelOptions::info: return spdlog::level::info;
        case LogLevelOptions::warning: return spdlog::level::warn;
        case LogLevelOptions::error: return spdlog::level::err;
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return spdlog::level::info;
}

}  // namespace lumora::run_agent
