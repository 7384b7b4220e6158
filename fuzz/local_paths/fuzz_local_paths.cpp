// Local paths that the asset server names in an index (where a download writes each file) and that an
// upload archives. Whatever the text, a path is refused with AssetManagerException (or, for a file that
// cannot be read, the file-system error), or it leads to a place inside the asset folder once every link
// on the way is followed.
#include <fstream>

#include <fuzzer/FuzzedDataProvider.h>

#include "lumora/asset_manager/client/tar_archive.hpp"
#include "lumora/asset_manager/client/target_path.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "support/property.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace am = lumora::asset_manager;
namespace fs = std::filesystem;

constexpr int MAX_PATHS = 4;

// An asset folder with a sub-folder, a file where a folder could be expected, the bookkeeping folder, and
// links to a folder inside, to a folder outside, to a file outside, into the bookkeeping folder and to
// nothing.
const fs::path& asset_folder() {
    static const fs::path folder = [] {
        const fs::path root = zat_fuzz::scratch_folder() / "asset";
        const fs::path outside = zat_fuzz::scratch_folder() / "outside";
        for (const fs::path& file :
             {root / "a.txt", root / "sub" / "b.txt", root / ".zev" / "index.json", outside / "secret.txt"}) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << file.filename().string();
        }
        fs::create_directory_symlink("sub", root / "link_in");
        fs::create_directory_symlink(outside, root / "link_out");
        fs::create_symlink(outside / "secret.txt", root / "secret_link");
        fs::create_symlink("missing", root / "dangling");
        fs::create_symlink(".zev/index.json", root / "index_link");
        return root;
    }();
    return folder;
}

// Where `path` really is, relative to the real asset folder ("." for the folder itself).
fs::path real_place(const fs::path& path) {
    return fs::weakly_canonical(path).lexically_relative(fs::canonical(asset_folder()));
}

bool is_inside(const fs::path& path) {
    const fs::path relative = real_place(path);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// A download replaces the file at its target by a rename, so a link standing there is replaced, not
// followed: the folder that receives the file is what must lie inside.
void check_download_target(const std::string& local_path) {
    fs::path target;
    try {
        target = am::target_inside(asset_folder(), local_path);
    } catch (const am::AssetManagerException&) {
        return;
    }
    FUZZ_EXPECT(target.has_filename() && (real_place(target.parent_path()) == "." || is_inside(target.parent_path())),
                "a download target leads out of the asset folder");
}

void check_archive_member(const std::string& local_path) {
    const fs::path archive = zat_fuzz::scratch_folder() / "upload.tar.gz";
    try {
        am::write_tar_gz(archive, asset_folder(), {local_path});
    } catch (const am::AssetManagerException&) {
        return;
    } catch (const fs::filesystem_error&) {
        return;
    }
    const fs::path member = asset_folder() / local_path;
    FUZZ_EXPECT(is_inside(member), "an archived member comes from outside the asset folder");
    FUZZ_EXPECT(fs::is_regular_file(member), "an archived member is no file");
    FUZZ_EXPECT(*real_place(member).begin() != ".zev", "the bookkeeping folder was archived");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // A few paths per input: each archive costs a gzip stream.
    for (int i = 0; i < MAX_PATHS && provider.remaining_bytes() > 0; ++i) {
        const std::string local_path = provider.ConsumeRandomLengthString(128);
        check_download_target(local_path);
        check_archive_member(local_path);
    }
    return 0;
}
