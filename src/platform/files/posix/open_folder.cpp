/*
 * Keeps a directory stream open and looks names up relative to its descriptor. Both constructors
 * open through one helper and give the stream to Listing, and the destructor closes it. Listing
 * moves the stream forward, while measuring and opening files use just the descriptor and leave
 * the listing's position alone. Failures to open or list a folder are thrown, whereas the calls
 * for a single file report through an error code or errno.
 */
#include "platform/files/open_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::files {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void folder_failed(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::regular;
    if (S_ISDIR(mode)) return EntryKind::folder;
    if (S_ISLNK(mode)) return EntryKind::link;
    return EntryKind::other;
}

// O_DIRECTORY refuses anything that is no folder, and `no_follow` (O_NOFOLLOW) a link at the name itself.
DIR* open_listing(int at, const char* name, const fs::path& path, int no_follow) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | no_follow | O_CLOEXEC);
    if (fd < 0) folder_failed("cannot open folder", path, errno);
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        // errno is saved because close may overwrite it. After a failed fdopendir the descriptor
        // still has to be closed here; after a successful one it belongs to the stream.
        const int error = errno;
        ::close(fd);
        folder_failed("cannot open folder", path, error);
    }
    return listing;
}

}  // namespace

// The stream owns the descriptor, so closedir releases both and the result of fd() must not be
// closed separately.
struct OpenFolder::Listing {
    DIR* stream;
    int fd() const { return ::dirfd(stream); }
};

OpenFolder::OpenFolder(const fs::path& path)
    : path_(path), listing_(new Listing{open_listing(AT_FDCWD, path.c_str(), path, 0)}) {}

// path_ is declared before listing_ and so is ready when open_listing needs it for an error. The
// parent must be open during this call but not afterwards, since the new folder has a descriptor
// of its own.
OpenFolder::OpenFolder(const OpenFolder& parent, const EntryName& name)
    : path_(parent.path_ / name),
      listing_(new Listing{open_listing(parent.listing_->fd(), name.c_str(), path_, O_NOFOLLOW)}) {}

OpenFolder::~OpenFolder() { ::closedir(listing_->stream); }

// The type readdir gives saves a look at each entry, where the file system gives one.
std::optional<FolderEntry> OpenFolder::next() {
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // a value left by an earlier call must be cleared first.
        errno = 0;
        const dirent* entry = ::readdir(listing_->stream);
        if (!entry) {
            if (errno != 0) folder_failed("cannot list folder", path_, errno);
            return std::nullopt;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        switch (entry->d_type) {
            case DT_REG: return FolderEntry{entry->d_name, EntryKind::regular};
            case DT_DIR: return FolderEntry{entry->d_name, EntryKind::folder};
            case DT_LNK: return FolderEntry{entry->d_name, EntryKind::link};
            // Leaves the switch for the fstatat below. Known types such as sockets, pipes and
            // devices become `other` without that extra call.
            case DT_UNKNOWN: break;
            default: return FolderEntry{entry->d_name, EntryKind::other};
        }
        struct stat status {};
        // Without AT_SYMLINK_NOFOLLOW a link would be reported as the kind of its target.
        if (::fstatat(listing_->fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            folder_failed("cannot read the type of a file", path_ / entry->d_name, errno);
        }
        return FolderEntry{entry->d_name, kind_of_mode(status.st_mode)};
    }
}

FileFacts OpenFolder::file_facts(const EntryName& name, std::error_code& error) const {
    struct stat status {};
    // Flags of 0 follow a link, so a link to a regular file of 10 bytes gives regular and 10.
    if (::fstatat(listing_->fd(), name.c_str(), &status, 0) != 0) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    error.clear();
    // A folder or device is no error: `error` stays clear, and `regular` is false with a size of
    // 0.
    if (!S_ISREG(status.st_mode)) return {};
    return {true, static_cast<std::uint64_t>(status.st_size)};
}

int OpenFolder::open_for_reading(const EntryName& name) const {
    return ::openat(listing_->fd(), name.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace platform::files
