#pragma once
// The asset tree the benchmarks generate: files of varied sizes (half to one and a half times the mean) with
// random content, in 20 sub-folders.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/tree_options.hpp"

namespace zat_bench {

// Writes the tree into `folder`; the local paths of its files. `seed` varies the content, not the sizes.
inline std::vector<std::string> generate_tree(const std::filesystem::path& folder, const TreeOptions& options,
                                              std::uint64_t seed = 42) {
    const std::size_t mean = options.megabytes * 1024 * 1024 / options.files;
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(mean * 3 / 2 / 8 + 1);
    std::vector<std::string> local_paths;
    for (std::size_t i = 0; i < options.files; ++i) {
        const std::size_t size = mean / 2 + (i * 7919) % (mean + 1);
        for (auto& word : block) word = random();
        const std::string local_path = "folder" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin";
        std::filesystem::create_directories((folder / local_path).parent_path());
        std::ofstream(folder / local_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
        local_paths.push_back(local_path);
    }
    return local_paths;
}

}  // namespace zat_bench
