#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

// A folder held open while its entries are listed and its files measured and opened by their names alone: on
// POSIX each such call looks up one name relative to the folder's descriptor instead of a whole path, which is
// a good part of what a call costs in a deep tree of small files.
namespace platform::files {

// A file's name in its folder, in the platform's own form.
using EntryName = std::filesystem::path::string_type;

// A link is one as links.hpp describes it, never what it leads to.
enum class EntryKind { regular, folder, link, other };

struct FolderEntry {
    EntryName name;
    EntryKind kind;
};

// What a file is when a link there is followed; a size only for a regular file.
struct FileFacts {
    bool regular = false;
    std::uint64_t size = 0;
};

class OpenFolder {
public:
    // Opens the folder at `path`, a link there followed (the folder a caller names is taken as it is named);
    // std::filesystem::filesystem_error naming it when it cannot be opened.
    explicit OpenFolder(const std::filesystem::path& path);
    // Opens the folder `name` of `parent`, refusing a link there (a folder replaced by one since it was listed).
    OpenFolder(const OpenFolder& parent, const EntryName& name);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The next entry in the order the system lists them ("." and ".." left out), none after the last;
    // std::filesystem::filesystem_error naming the folder when the listing fails. One thread at a time.
    std::optional<FolderEntry> next();
    // The file `name` with a link there followed; `error` set when it cannot be looked at (no_such_file_or_directory
    // for nothing there or a link that leads nowhere). Any thread, also while another lists the entries.
    FileFacts file_facts(const EntryName& name, std::error_code& error) const;
    // Opens the file `name` for reading as open_for_reading does, a link there followed: the descriptor, or -1
    // with errno set. Any thread.
    int open_for_reading(const EntryName& name) const;

private:
    struct Listing;
    std::filesystem::path path_;
    std::unique_ptr<Listing> listing_;
};

}  // namespace platform::files
