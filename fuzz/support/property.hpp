#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken property ends the run like a crash, so that libFuzzer keeps the input as an artifact.
namespace zat_fuzz {

[[noreturn]] inline void property_broken(std::string_view what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %.*s\n", file, line, static_cast<int>(what.size()), what.data());
    std::abort();
}

// The input as the bytes of a text, for parsers that take their input as a string.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zat_fuzz

#define FUZZ_EXPECT(condition, what) \
    do { \
        if (!(condition)) ::zat_fuzz::property_broken(what, __FILE__, __LINE__); \
    } while (false)
