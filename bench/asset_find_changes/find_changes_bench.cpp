// Measures how fast an asset folder is compared with its index: over an unchanged tree (every file read and
// hashed once) against sha1sum over the same files in the same run, and over a tree where every size
// differs (no file content read at all) against find listing the same files with sizes and times. The tree
// is generated in a temporary folder and removed after. sha1sum gets the file list through xargs, so any
// number of files fits.
//
//   asset_find_changes_bench [--files N] [--megabytes M] [--rounds R]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "support/tree_options.hpp"

extern char** environ;

namespace {

using lumora::asset_manager::Changes;
using lumora::asset_manager::IgnoreRules;
using lumora::asset_manager::Index;
using Clock = std::chrono::steady_clock;

using Options = zat_bench::TreeOptions;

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

// Files of varied sizes (half to one and a half times the mean) with random content, in 20 sub-folders.
std::vector<std::string> generate_tree(const std::filesystem::path& folder, const Options& options) {
    const std::size_t mean = options.megabytes * 1024 * 1024 / options.files;
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(mean * 3 / 2 / 8 + 1);
    std::vector<std::string> local_paths;
    for (std::size_t i = 0; i < options.files; ++i) {
        const std::size_t size = mean / 2 + (i * 7919) % (mean + 1);
        for (auto& word : block) word = random();
        const std::string local_path = "folder" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin";
        std::filesystem::create_directories((folder / local_path).parent_path());
        std::ofstream(folder / local_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
        local_paths.push_back(local_path);
    }
    return local_paths;
}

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

// Runs a program with its output thrown away (and its input from `input` when given); its wall time.
double run_program(std::vector<std::string> args, const std::string& input = "/dev/null") {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return elapsed;
}

// The files' full paths, each ended by a NUL byte, in a file beside the tree: the input of xargs -0.
std::string write_file_list(const std::filesystem::path& folder, const std::vector<std::string>& local_paths) {
    const std::filesystem::path list = folder.string() + ".files";
    std::ofstream out(list, std::ios::binary);
    for (const std::string& path : local_paths) out << (folder / path).string() << '\0';
    if (!out.flush()) throw std::runtime_error("cannot write the file list " + list.string());
    return list.string();
}

double run_sha1sum(const std::string& file_list) { return run_program({"xargs", "-0", "sha1sum"}, file_list); }

double run_find(const std::filesystem::path& folder) {
    return run_program({"find", folder.string(), "-type", "f", "-printf", "%s %T@ %p\n"});
}

struct Timed {
    double seconds;
    std::uint64_t bytes;
    Changes changes;
};

Timed run_find_changes(const Index& index, const std::filesystem::path& folder) {
    const std::uint64_t before = bytes_read();
    const auto start = Clock::now();
    Changes changes = index.find_changes(folder, IgnoreRules{});
    return {seconds_since(start), bytes_read() - before, std::move(changes)};
}

}  // namespace

int main(int argc, char** argv) try {
    const Options options = zat_bench::parse_tree_options(argc, argv, 3);
    const BenchFolder folder;
    std::cout << "Generating " << options.files << " files, " << options.megabytes << " MB in " << folder.path()
              << "\n";
    const std::vector<std::string> local_paths = generate_tree(folder.path(), options);
    std::uint64_t total = 0;
    for (const std::string& path : local_paths) total += std::filesystem::file_size(folder.path() / path);

    Index index("Bench", "/bench/versions/v1", {});
    index.apply_changes(Changes{local_paths, {}, {}}, "/bench/versions/v1", folder.path());

    const std::string file_list = write_file_list(folder.path(), local_paths);
    Index resized = index;
    for (auto& entry : resized.entries) entry.size += 1;

    double best_find = 1e9;
    double best_sha1sum = 1e9;
    double best_resized = 1e9;
    double best_find_printf = 1e9;
    std::uint64_t find_bytes = 0;
    std::uint64_t resized_bytes = 0;
    for (int round = 0; round < options.rounds; ++round) {
        const Timed unchanged = run_find_changes(index, folder.path());
        if (!(unchanged.changes == Changes{})) throw std::runtime_error("an unchanged tree showed changes");
        best_find = std::min(best_find, unchanged.seconds);
        find_bytes = unchanged.bytes;
        best_sha1sum = std::min(best_sha1sum, run_sha1sum(file_list));

        const Timed sizes_differ = run_find_changes(resized, folder.path());
        if (sizes_differ.changes.modified.size() != local_paths.size()) {
            throw std::runtime_error("a tree whose sizes all differ was not found modified");
        }
        best_resized = std::min(best_resized, sizes_differ.seconds);
        resized_bytes = sizes_differ.bytes;
        best_find_printf = std::min(best_find_printf, run_find(folder.path()));
    }
    std::filesystem::remove(file_list);

    const double megabytes = static_cast<double>(total) / (1024 * 1024);
    const auto micros_per_file = [&](double seconds) {
        return seconds * 1e6 / static_cast<double>(local_paths.size());
    };
    std::cout << "tree: " << local_paths.size() << " files, " << megabytes
              << " MB; cores: " << std::thread::hardware_concurrency() << "; best of " << options.rounds << " rounds\n"
              << "find_changes, unchanged tree: " << best_find << " s (" << megabytes / best_find << " MB/s), read "
              << find_bytes << " bytes\n"
              << "sha1sum, same files:          " << best_sha1sum << " s (" << megabytes / best_sha1sum << " MB/s)\n"
              << "find_changes / sha1sum:       " << best_find / best_sha1sum << "\n"
              << "find_changes, every size differs: " << best_resized << " s, " << micros_per_file(best_resized)
              << " us per file, read " << resized_bytes << " bytes of " << total << "\n"
              << "find -printf sizes and times:     " << best_find_printf << " s, " << micros_per_file(best_find_printf)
              << " us per file\n"
              << "every size differs / find:        " << best_resized / best_find_printf << "\n";
    return 0;
} catch (const std::exception& error) {
    std::cerr << "asset_find_changes_bench: " << error.what() << "\n";
    return 1;
}
