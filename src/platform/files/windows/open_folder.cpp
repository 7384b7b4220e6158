/*
 * Lists a folder and reaches its entries by joining their names to the stored path. A folder is
 * opened from a path or from a parent and a name; next then steps a directory iterator through it
 * once, while file_facts and open_for_reading work on any name, independently of that position.
 */
#include "platform/files/open_folder.hpp"

#include "platform/files/descriptor.hpp"
#include "platform/files/links.hpp"

// Windows looks names up relative to no open folder: the folder keeps its path and each call takes the whole
// path, as the portable calls do.
namespace platform::files {
namespace fs = std::filesystem;
namespace {

EntryKind kind_of(fs::file_status status) {
    if (fs::is_symlink(status)) return EntryKind::link;
    if (fs::is_regular_file(status)) return EntryKind::regular;
    if (fs::is_directory(status)) return EntryKind::folder;
    return EntryKind::other;
}

}  // namespace

struct OpenFolder::Listing {
    fs::directory_iterator next;
};

OpenFolder::OpenFolder(const fs::path& path) : path_(path), listing_(new Listing{fs::directory_iterator(path)}) {}

// Unlike the constructor from a path, this one refuses a link, and does so before the iterator is
// made, since that would follow it.
OpenFolder::OpenFolder(const OpenFolder& parent, const EntryName& name) : path_(parent.path_ / name) {
    if (is_link(path_)) {
        throw fs::filesystem_error("cannot open folder", path_,
                                   std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    listing_.reset(new Listing{fs::directory_iterator(path_)});
}

OpenFolder::~OpenFolder() = default;

std::optional<FolderEntry> OpenFolder::next() {
    if (listing_->next == fs::directory_iterator()) return std::nullopt;
    const fs::directory_entry& entry = *listing_->next;
    // Built before the iterator moves on, because entry refers to the iterator's current element.
    FolderEntry found{entry.path().filename().native(), kind_of(link_status(entry))};
    ++listing_->next;
    return found;
}

FileFacts OpenFolder::file_facts(const EntryName& name, std::error_code& error) const {
    const fs::path file = path_ / name;
    const fs::file_status status = fs::status(file, error);
    if (error) return {};
    // A missing name gets an error of its own, so empty facts without an error mean something that
    // exists but is no regular file.
    if (!fs::exists(status)) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    if (!fs::is_regular_file(status)) return {};
    const std::uintmax_t size = fs::file_size(file, error);
    // On failure file_size returns the largest value of its type; the facts then carry 0 and the
    // error stays set.
    return {!error, error ? 0 : static_cast<std::uint64_t>(size)};
}

int OpenFolder::open_for_reading(const EntryName& name) const { return files::open_for_reading(path_ / name); }

}  // namespace platform::files
