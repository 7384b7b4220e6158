#pragma once
#include <filesystem>
#include <string>

namespace test_support {

// A fresh folder under the system's temporary folder for one asset-folder test, removed with everything
// in it at the end.
class AssetTestFolder {
public:
    AssetTestFolder();
    ~AssetTestFolder();
    AssetTestFolder(const AssetTestFolder&) = delete;
    AssetTestFolder& operator=(const AssetTestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `file` (bytes as they are), creating its missing folders.
void write_file(const std::filesystem::path& file, const std::string& content);

// The bytes of `file`; throws when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace test_support
