/*
 * Reads and writes whole files as bytes and reports stream failures as filesystem_error.
 * write_file_bytes is write_file_with given a callback that puts out one string.
 */
#include "lumora/asset_manager/client/file_bytes.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "lumora/asset_manager/common/file_writing.hpp"
#include "platform/files/links.hpp"

namespace lumora::asset_manager {
namespace fs = std::filesystem;

std::string read_file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The test is on `in`: inserting an empty buffer sets the fail bit of `bytes`, so testing that
    // stream would refuse an empty file.
    if (!in) throw fs::filesystem_error("cannot read file", file, std::make_error_code(std::errc::io_error));
    return bytes.str();
}

void write_file_bytes(const fs::path& file, const std::string& bytes) {
    write_file_with(file,
                    [&](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
}

void write_file_with(const fs::path& file, const std::function<void(std::ostream&)>& write) {
    std::fstream out = open_file_for_writing(file, true);
    write(out);
    // Close flushes what is buffered; the test after it covers failures of the callback's writes
    // and of the flush.
    out.close();
    if (!out) throw fs::filesystem_error("cannot write file", file, std::make_error_code(std::errc::io_error));
}

void remove_if_link(const fs::path& file) {
    if (platform::files::is_link(file)) fs::remove(file);
}

}  // namespace lumora::asset_manager
