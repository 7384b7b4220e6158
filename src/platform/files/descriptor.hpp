#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

// File descriptors for the few files written or read without a stream: the C library's calls under one name on
// every platform. Each returns what the C call returns and sets errno as it does.
namespace platform::files {

enum class NewFileAccess { write, read_write };

// Creates `path` for writing (or reading and writing) only when no file of that name exists: a name taken by
// anything, a link included (whether or not it leads anywhere), gives EEXIST and is never followed. In binary
// mode, and private from its first moment: on POSIX readable and writable by its owner alone and not inherited
// by child processes; on Windows with an access list of its own for SYSTEM, Administrators and the account the
// process runs as (std::system_error when that list cannot be built), handed only to children that inherit
// handles, and the agent closes it at once; no other handle may open it while it is open.
int open_new_private_file(const std::filesystem::path& path, NewFileAccess access = NewFileAccess::write);
// The same for writing a file that is not the agent's alone: it gets what a new file of its folder gets by default
// (on POSIX mode 0666 less the umask, on Windows the access list it inherits from the folder).
int open_new_file(const std::filesystem::path& path);
// Opens an existing file for reading, in binary mode and not inherited by child processes.
int open_for_reading(const std::filesystem::path& path);
// Reads up to `size` bytes (on Windows at most 1 GiB per call); the count read, 0 at the end of the file, or -1.
std::ptrdiff_t read_some(int fd, char* data, std::size_t size);
// Writes some of `data` (on Windows at most 1 GiB per call); the count written, or -1.
std::ptrdiff_t write_some(int fd, const char* data, std::size_t size);
// The same at `offset` of the file, in one call: the descriptor's own position is left alone on POSIX and moved
// on Windows, so a descriptor used with these is used with these alone.
std::ptrdiff_t read_at(int fd, char* data, std::size_t size, std::uint64_t offset);
std::ptrdiff_t write_at(int fd, const char* data, std::size_t size, std::uint64_t offset);
// Writes all of `data`, calling again after a partial write or an interruption: 0, or -1 with errno set (EIO
// for a call that wrote nothing).
int write_all(int fd, std::string_view data);
// The same from `offset` of the file, with the positioned calls above.
int write_all_at(int fd, std::string_view data, std::uint64_t offset);
int close_file(int fd);

}  // namespace platform::files
