// Measures how fast an asset folder is compared with its index: over an unchanged tree (every file read and
// hashed once) against sha1sum over the same files in the same run, and over a tree where every size
// differs (no file content read at all) against find listing the same files with sizes and times. The tree
// is generated in a temporary folder and removed after. sha1sum gets the file list through xargs, so any
// number of files fits.
//
//   asset_find_changes_bench [--files N] [--megabytes M] [--rounds R]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "support/child_run.hpp"
#include "support/generated_tree.hpp"
#include "support/tree_options.hpp"

namespace {

using lumora::asset_manager::Changes;
using lumora::asset_manager::IgnoreRules;
using lumora::asset_manager::Index;
using Clock = std::chrono::steady_clock;

using Options = zat_bench::TreeOptions;
using zat_bench::Run;
using zat_bench::run_program;

// The generated tree's folder, removed with everything in it at the end.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "asset-find-changes-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Bytes this process has read through read calls so far (page cache included).
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The files' full paths, each ended by a NUL byte, in a file beside the tree: the input of xargs -0.
std::string write_file_list(const std::filesystem::path& folder, const std::vector<std::string>& local_paths) {
    const std::filesystem::path list = folder.string() + ".files";
    std::ofstream out(list, std::ios::binary);
    for (const std::string& path : local_paths) out << (folder / path).string() << '\0';
    if (!out.flush()) throw std::runtime_error("cannot write the file list " + list.string());
    return list.string();
}

Run run_sha1sum(const std::string& file_list) {
    return run_program({"xargs", "-0", "sha1sum"}, {file_list, "/dev/null"});
}

Run run_find(const std::filesystem::path& folder) {
    return run_program({"find", folder.string(), "-type", "f", "-printf", "%s %T@ %p\n"}, {"", "/dev/null"});
}

// User and system time of this process so far.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return zat_bench::seconds_of(usage.ru_utime) + zat_bench::seconds_of(usage.ru_stime);
}

struct Timed {
    Run run;
    std::uint64_t bytes;
    Changes changes;
};

Timed run_find_changes(const Index& index, const std::filesystem::path& folder) {
    const std::uint64_t before = bytes_read();
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    Changes changes = index.find_changes(folder, IgnoreRules{});
    return {{seconds_since(start), 0, cpu_seconds() - cpu_before}, bytes_read() - before, std::move(changes)};
}

// The run of the best ratio of wall times so far, ours beside its anchor.
struct Best {
    Run ours{1e9, 0, 0};
    Run anchor{1, 0, 0};
    std::uint64_t bytes = 0;

    void offer(const Run& candidate, const Run& candidate_anchor, std::uint64_t candidate_bytes) {
        if (candidate.seconds / candidate_anchor.seconds >= ours.seconds / anchor.seconds) return;
        ours = candidate;
        anchor = candidate_anchor;
        bytes = candidate_bytes;
    }
    double ratio() const { return ours.seconds / anchor.seconds; }
};

}  // namespace

int main(int argc, char** argv) try {
    const Options options = zat_bench::parse_tree_options(argc, argv, 3);
    const BenchFolder folder;
    std::cout << "Generating " << options.files << " files, " << options.megabytes << " MB in " << folder.path()
              << "\n";
    const std::vector<std::string> local_paths = zat_bench::generate_tree(folder.path(), options);
    std::uint64_t total = 0;
    for (const std::string& path : local_paths) total += std::filesystem::file_size(folder.path() / path);

    Index index("Bench", "/bench/versions/v1", {});
    index.apply_changes(Changes{local_paths, {}, {}}, "/bench/versions/v1", folder.path());

    const std::string file_list = write_file_list(folder.path(), local_paths);
    Index resized = index;
    for (auto& entry : resized.entries) entry.size += 1;

    Best unchanged;
    Best resized_best;
    for (int round = 0; round < options.rounds; ++round) {
        const Timed same = run_find_changes(index, folder.path());
        if (!(same.changes == Changes{})) throw std::runtime_error("an unchanged tree showed changes");
        unchanged.offer(same.run, run_sha1sum(file_list), same.bytes);

        const Timed sizes_differ = run_find_changes(resized, folder.path());
        if (sizes_differ.changes.modified.size() != local_paths.size()) {
            throw std::runtime_error("a tree whose sizes all differ was not found modified");
        }
        resized_best.offer(sizes_differ.run, run_find(folder.path()), sizes_differ.bytes);
    }
    std::filesystem::remove(file_list);

    const double megabytes = static_cast<double>(total) / (1024 * 1024);
    const auto per_file = [&](double seconds) {
        return std::to_string(seconds * 1e6 / static_cast<double>(local_paths.size())) + " us per file";
    };
    const auto line = [&](const char* what, const Run& run) {
        std::cout << what << run.seconds << " s (" << megabytes / run.seconds << " MB/s, " << per_file(run.seconds)
                  << "), CPU " << run.cpu_seconds << " s (" << per_file(run.cpu_seconds) << ")\n";
    };
    std::cout << "tree: " << local_paths.size() << " files, " << megabytes
              << " MB; cores: " << std::thread::hardware_concurrency() << "; best ratio of " << options.rounds
              << " rounds\n";
    line("find_changes, unchanged tree:     ", unchanged.ours);
    line("xargs sha1sum, same files:        ", unchanged.anchor);
    std::cout << "find_changes / sha1sum:           " << unchanged.ratio() << " (read " << unchanged.bytes
              << " bytes)\n";
    line("find_changes, every size differs: ", resized_best.ours);
    line("find -printf sizes and times:     ", resized_best.anchor);
    std::cout << "every size differs / find:        " << resized_best.ratio() << " (read " << resized_best.bytes
              << " bytes of " << total << ")\n";
    return 0;
} catch (const std::exception& error) {
    std::cerr << "asset_find_changes_bench: " << error.what() << "\n";
    return 1;
}
