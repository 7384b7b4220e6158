#pragma once
// Command-line options of the benchmarks that generate an asset tree: its size and how often to measure.
//
//   [--files N] [--megabytes M] [--rounds R]
#include <cstddef>
#include <stdexcept>
#include <string>

namespace zat_bench {

struct TreeOptions {
    std::size_t files = 2000;
    std::size_t megabytes = 500;
    int rounds = 1;
};

inline TreeOptions parse_tree_options(int argc, char** argv, int default_rounds) {
    TreeOptions options;
    options.rounds = default_rounds;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const unsigned long value = std::stoul(argv[i + 1]);
        if (name == "--files") options.files = value;
        else if (name == "--megabytes") options.megabytes = value;
        else if (name == "--rounds") options.rounds = static_cast<int>(value);
        else throw std::invalid_argument("unknown option " + name);
    }
    if (options.files == 0 || options.rounds < 1) throw std::invalid_argument("--files and --rounds must be positive");
    return options;
}

}  // namespace zat_bench
