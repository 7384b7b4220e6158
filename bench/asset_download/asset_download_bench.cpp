// Measures a fresh download of one asset version from the sandbox asset store against curl fetching the
// same files with six parallel transfers, in the same run: throughput of each, peak resident memory of a
// process doing nothing but the download, and the bytes a second download of the unchanged version moves.
// The tree is generated in a temporary folder, added to a private asset store, and removed after.
//
//   asset_download_bench [--files N] [--megabytes M] [--rounds R]
//
// Each download runs in a child process (this program with --download), so that its peak memory is its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <vector>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/asset_manager/common/uuid_text.hpp"
#include "support/asset_store/asset_store_server.hpp"
#include "support/common/temp_dir.hpp"
#include "support/tree_options.hpp"

extern char** environ;

namespace {
namespace am = lumora::asset_manager;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using Options = zat_bench::TreeOptions;

// Files of varied sizes (half to one and a half times the mean) with random content, in 20 sub-folders.
void generate_tree(const fs::path& folder, const Options& options) {
    const std::size_t mean = options.megabytes * 1024 * 1024 / options.files;
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(mean * 3 / 2 / 8 + 1);
    for (std::size_t i = 0; i < options.files; ++i) {
        const std::size_t size = mean / 2 + (i * 7919) % (mean + 1);
        for (auto& word : block) word = random();
        const fs::path file = folder / ("folder" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
    }
}

struct Run {
    double seconds;
    long peak_rss_kb;
    double cpu_seconds;  // user and system time of the process
};

double seconds_of(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Runs a program to its end; its wall time and peak resident memory.
Run run_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return {seconds, usage.ru_maxrss, seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

// A curl config fetching every file of the index into `target`.
fs::path write_curl_config(const am::Index& index, const std::string& assets_url, const fs::path& target,
                           const fs::path& config_path) {
    std::ofstream config(config_path);
    for (const am::IndexEntry& entry : index.entries) {
        config << "url = \"" << assets_url << *entry.remote_path << "\"\noutput = \""
               << (target / *entry.local_path).string() << "\"\n";
    }
    return config_path;
}

std::uint64_t total_bytes(const am::Index& index) {
    std::uint64_t total = 0;
    for (const am::IndexEntry& entry : index.entries) total += static_cast<std::uint64_t>(entry.size);
    return total;
}

int download_only(char** argv) {
    am::AssetManagerConfig config(argv[2]);
    config.explicit_auth_token = argv[3];
    am::AssetManager manager(std::move(config));
    manager.download_asset(argv[5], *am::parse_uuid(argv[4]));
    return 0;
}

int bench(const Options& options) {
    if (std::getenv("ZAT_SOURCE_DIR") == nullptr) setenv("ZAT_SOURCE_DIR", ZAT_SOURCE_DIR_DEFAULT, 0);
    const test_support::TempDir scratch("asset-download-bench");
    std::cout << "Generating " << options.files << " files, " << options.megabytes << " MB\n";
    generate_tree(scratch / "source", options);
    auto& server = test_support::AssetStoreServer::shared();
    const nlohmann::json asset =
        server.add_asset({{"name", "Bench"},
                          {"asset_type", "Generic"},
                          {"versions", {{{"name", "v1"}, {"source_dir", (scratch / "source").string()}}}}});
    fs::remove_all(scratch / "source");
    const std::string asset_id = asset.at("id");
    const std::string token = server.access_token();

    am::AssetManagerConfig config(server.address());
    config.explicit_auth_token = token;
    am::AssetManager manager(config);
    const am::Index index = *manager.client().get_index(*am::parse_uuid(asset_id), "v1");
    const double megabytes = static_cast<double>(total_bytes(index)) / (1024 * 1024);
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    Run best_curl{1e9, 0, 0};
    Run best_ours{1e9, 0, 0};
    for (int round = 0; round < options.rounds; ++round) {
        const fs::path curl_dir = scratch / ("curl" + std::to_string(round));
        const fs::path config_path =
            write_curl_config(index, config.base_url() + "/assets", curl_dir, scratch / "curl.config");
        const Run curl = run_program({"curl", "--parallel", "--parallel-max", "6", "--silent", "--no-progress-meter",
                                      "--show-error", "--fail", "--create-dirs", "--config", config_path.string()});
        fs::remove_all(curl_dir);
        const fs::path ours_dir = scratch / ("ours" + std::to_string(round));
        const Run ours = run_program({self, "--download", server.address(), token, asset_id, ours_dir.string()});
        if (round + 1 < options.rounds) fs::remove_all(ours_dir);
        std::cout << "round " << round + 1 << ": curl " << curl.seconds << " s (CPU " << curl.cpu_seconds
                  << " s), download_asset " << ours.seconds << " s (CPU " << ours.cpu_seconds << " s), peak RSS "
                  << ours.peak_rss_kb / 1024.0 << " MB\n";
        if (curl.seconds < best_curl.seconds) best_curl = curl;
        if (ours.seconds < best_ours.seconds) best_ours = ours;
    }

    server.reset_counters();
    const fs::path last = scratch / ("ours" + std::to_string(options.rounds - 1));
    const Run resync = run_program({self, "--download", server.address(), token, asset_id, last.string()});
    const nlohmann::json counters = server.counters();

    const double ratio = best_curl.seconds / best_ours.seconds;
    std::cout << "version: " << index.entries.size() << " files, " << megabytes << " MB; best of " << options.rounds
              << " rounds\n"
              << "curl --parallel-max 6: " << best_curl.seconds << " s (" << megabytes / best_curl.seconds << " MB/s)\n"
              << "download_asset:        " << best_ours.seconds << " s (" << megabytes / best_ours.seconds << " MB/s)\n"
              << "throughput vs curl:    " << ratio
              << (ratio >= 0.9 ? "  (target >= 0.9 met)" : "  (target >= 0.9 missed)") << "\n"
              << "peak RSS of download:  " << best_ours.peak_rss_kb / 1024.0 << " MB"
              << (best_ours.peak_rss_kb <= 40 * 1024 ? "  (target <= 40 MB met)" : "  (target <= 40 MB missed)") << "\n"
              << "re-sync of the unchanged version: " << resync.seconds << " s, " << counters.at("file_requests")
              << " file requests, " << counters.at("file_bytes")
              << " file bytes (every download fetches the ignore rules file afresh; no other file may move)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc == 6 && std::string(argv[1]) == "--download") return download_only(argv);
    return bench(zat_bench::parse_tree_options(argc, argv, 2));
} catch (const std::exception& error) {
    std::cerr << "asset_download_bench: " << error.what() << "\n";
    return 1;
}
