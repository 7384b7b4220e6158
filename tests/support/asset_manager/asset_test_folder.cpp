/*
 * Makes uniquely named temporary folders for tests and reads and writes whole files as raw bytes.
 * Failures throw, except during the folder's removal.
 */
#include "support/asset_manager/asset_test_folder.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test_support {

AssetTestFolder::AssetTestFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = std::filesystem::temp_directory_path() / ("zat-asset-test-" + std::to_string(random()));
        // Returns false when the name is already taken, and the loop then tries another random
        // one, up to 100 times.
        if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot create a temporary folder for an asset test");
}

AssetTestFolder::~AssetTestFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& file, const std::string& content) {
    // A bare file name has no parent, and there is then no folder to create.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
