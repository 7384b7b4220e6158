#pragma once
#include <cstddef>
#include <filesystem>

// File descriptors for the few files written or read without a stream: the C library's calls under one name on
// every platform. Each returns what the C call returns and sets errno as it does.
namespace platform::files {

// Creates `path` for writing only when no file of that name exists (EEXIST otherwise), in binary mode, and
// private from its first moment: on POSIX readable and writable by its owner alone and not inherited by child
// processes; on Windows with an access list of its own for SYSTEM, Administrators and the account the process
// runs as (std::system_error when that list cannot be built), handed only to children that inherit handles,
// and the agent closes it at once.
int open_new_private_file(const std::filesystem::path& path);
// Opens an existing file for reading, in binary mode and not inherited by child processes.
int open_for_reading(const std::filesystem::path& path);
// Reads up to `size` bytes (on Windows at most 1 GiB per call); the count read, 0 at the end of the file, or -1.
std::ptrdiff_t read_some(int fd, char* data, std::size_t size);
// Writes some of `data` (on Windows at most 1 GiB per call); the count written, or -1.
std::ptrdiff_t write_some(int fd, const char* data, std::size_t size);
int close_file(int fd);

}  // namespace platform::files
