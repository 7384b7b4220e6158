/*
 * Gives tests a scratch folder that lasts as long as its object, and reads text files back for
 * their checks.
 */
#include "test_files.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/system/utf8_path.hpp"

namespace windows_tests {
namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix)
    : path_(fs::temp_directory_path() /
            platform::system::path_from_utf8(prefix + "-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    // With an error code, a file still held open cannot make the destructor throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace windows_tests
