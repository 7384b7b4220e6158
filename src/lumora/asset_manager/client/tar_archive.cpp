#include "lumora/asset_manager/client/tar_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "lumora/asset_manager/client/file_bytes.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "platform/files/c_file.hpp"
#include "platform/files/links.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/text/utf8_locale.hpp"

namespace lumora::asset_manager {
namespace fs = std::filesystem;
using platform::system::path_from_utf8;
using platform::system::path_to_utf8;
namespace {

constexpr std::size_t CHUNK_SIZE = 64 * 1024;
constexpr std::string_view BOOKKEEPING_DIR = ".zev";

struct ArchiveFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Writer = std::unique_ptr<archive, ArchiveFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;
using File = std::unique_ptr<std::FILE, FileClose>;

// libarchive converts member names through the thread's character set; under the "C" locale a non-ASCII
// name has no conversion and the writer fails on it. Names are UTF-8, so the archive is written under a
// UTF-8 character set, for this thread only and for as long as the writing lasts.
platform::text::ThreadUtf8Locale utf8_names() {
    try {
        return platform::text::ThreadUtf8Locale();
    } catch (const std::runtime_error& e) {
        throw AssetManagerException(std::string(e.what()) + " for archive names");
    }
}

[[noreturn]] void file_failed(const fs::path& archive_path, const std::string& what) {
    throw AssetManagerException("Cannot " + what + " the archive " + path_to_utf8(archive_path) + ": " +
                                std::strerror(errno));
}

[[noreturn]] void archive_failed(archive* writer, const fs::path& archive_path, const std::string& what) {
    const char* reason = archive_error_string(writer);
    throw AssetManagerException("Cannot " + what + " the archive " + path_to_utf8(archive_path) + ": " +
                                (reason ? reason : "unknown error"));
}

// Whether a path relative to the asset folder lies in the bookkeeping folder. Callers pass it normalised
// ("./.zev//index.json" is bookkeeping too) or resolved (a link that leads into it is as well).
bool is_bookkeeping(const fs::path& relative) {
    return !relative.empty() && *relative.begin() == fs::path(BOOKKEEPING_DIR);
}

// The file whose content goes into the archive for `local_path`: the path itself, or for a link the file
// it finally leads to, which must lie inside the folder.
fs::path archived_source(const fs::path& real_folder, const fs::path& folder, const std::string& local_path) {
    const fs::path file = folder / path_from_utf8(local_path);
    const auto refuse_bookkeeping = [&] {
        throw AssetManagerException("Refusing to archive the bookkeeping file " + local_path);
    };
    const fs::path given = path_from_utf8(local_path);
    const fs::path relative = given.lexically_normal();
    if (is_bookkeeping(relative)) refuse_bookkeeping();
    // Without a link on the way a relative path stays inside the folder and names the file itself, which
    // costs a look per component below the folder rather than one per component of the whole path. Only a path
    // that is already normal: "missing/../a" or "link/../a" leads elsewhere than its lexical form, or nowhere.
    if (relative == given && relative.is_relative() && !relative.empty() && *relative.begin() != ".." &&
        !platform::files::first_link_below(folder, relative) && fs::is_regular_file(fs::status(folder / relative))) {
        return folder / relative;
    }
    const fs::path target = fs::canonical(file);
    const fs::path inside = target.lexically_relative(real_folder);
    if (inside.empty() || *inside.begin() == "..") {
        throw AssetManagerException(path_to_utf8(file) + " leads to " + path_to_utf8(target) +
                                    ", outside the asset folder " + path_to_utf8(folder));
    }
    if (is_bookkeeping(inside)) refuse_bookkeeping();
    if (!fs::is_regular_file(target)) throw AssetManagerException(path_to_utf8(file) + " is not a regular file");
    return target;
}

void add_file(archive* writer, const fs::path& archive_path, const fs::path& source, const std::string& local_path) {
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot open file to archive", source, std::make_error_code(std::errc::io_error));
    Entry entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), local_path.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(fs::file_size(source)));
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
        archive_failed(writer, archive_path, "add " + local_path + " to");
    std::array<char, CHUNK_SIZE> chunk;
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        if (archive_write_data(writer, chunk.data(), static_cast<std::size_t>(in.gcount())) < 0) {
            archive_failed(writer, archive_path, "write " + local_path + " into");
        }
    }
    if (in.bad())
        throw fs::filesystem_error("cannot read file to archive", source, std::make_error_code(std::errc::io_error));
}

}  // namespace

void write_tar_gz(const fs::path& archive_path, const fs::path& folder, const std::vector<std::string>& local_paths) {
    const fs::path real_folder = fs::canonical(folder);
    remove_if_link(archive_path);
    [[maybe_unused]] const auto names = utf8_names();
    File file;  // outlives the writer, which flushes into it when freed
    Writer writer(archive_write_new());
    if (!writer) throw AssetManagerException("Cannot start the archive " + path_to_utf8(archive_path));
    // pax keeps long and non-ASCII paths exact; "restricted" writes plain ustar headers where they suffice.
    if (archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK) {
        archive_failed(writer.get(), archive_path, "create");
    }
    file.reset(platform::files::open_c_file(archive_path, "wb"));
    if (!file) file_failed(archive_path, "create");
    // Written to a regular file, the compressed data ends without padding to a whole block.
    if (archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
        archive_write_open_FILE(writer.get(), file.get()) != ARCHIVE_OK) {
        archive_failed(writer.get(), archive_path, "create");
    }
    for (const std::string& local_path : local_paths) {
        add_file(writer.get(), archive_path, archived_source(real_folder, folder, local_path), local_path);
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) archive_failed(writer.get(), archive_path, "finish");
    writer.reset();
    if (std::fclose(file.release()) != 0) file_failed(archive_path, "finish");
}

}  // namespace lumora::asset_manager
