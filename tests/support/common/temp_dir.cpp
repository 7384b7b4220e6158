#include "support/common/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace test_support {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Cannot create a temporary folder " + pattern);
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path source_dir() {
    const char* dir = std::getenv("ZAT_SOURCE_DIR");
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error("ZAT_SOURCE_DIR is not set; run the test through ctest");
    }
    return dir;
}

}  // namespace test_support
