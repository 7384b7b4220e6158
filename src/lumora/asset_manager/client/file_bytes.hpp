#pragma once
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace lumora::asset_manager {

// The whole content of `file`; std::filesystem::filesystem_error naming it when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& file);

// Replaces the content of `file` with `bytes`, keeping the attributes of an existing file (see
// open_file_for_writing); std::filesystem::filesystem_error naming it when it cannot be written.
void write_file_bytes(const std::filesystem::path& file, const std::string& bytes);
// The same with the bytes that `write` puts into the stream, so that a large content need not be held whole.
void write_file_with(const std::filesystem::path& file, const std::function<void(std::ostream&)>& write);

// Removes `file` when it is a link, so that the client's own files in ".zev" are made anew and never
// written through a link planted in their place.
void remove_if_link(const std::filesystem::path& file);

}  // namespace lumora::asset_manager
