#pragma once
#include <filesystem>
#include <string>

namespace windows_tests {

// A fresh folder under the temporary folder, named by the UTF-8 `prefix` and a random number, removed with everything
// in it on destruction.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole content of `file`, read as text (line ends as C++ streams give them); empty when it cannot be read.
std::string read_text(const std::filesystem::path& file);

}  // namespace windows_tests
