// Measures a fresh download of one asset version from the sandbox asset store against curl fetching the
// same files with six parallel transfers, in the same run: throughput of each, peak resident memory of a
// process doing nothing but the download, and the bytes a second download of the unchanged version moves.
// The tree is generated in a temporary folder, added to a private asset store, and removed after.
//
//   asset_download_bench [--files N] [--megabytes M] [--rounds R] [--baseline OTHER_BENCH]
//
// Each download runs in a child process (this program with --download), so that its peak memory is its own.
// With --baseline, the same program built from another commit downloads in each round too (its --download),
// so that a change is measured before and after under the same load.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/asset_manager/common/uuid_text.hpp"
#include "support/asset_store/asset_store_server.hpp"
#include "support/child_run.hpp"
#include "support/common/temp_dir.hpp"
#include "support/generated_tree.hpp"
#include "support/tree_options.hpp"

namespace {
namespace am = lumora::asset_manager;
namespace fs = std::filesystem;
using Options = zat_bench::TreeOptions;

using zat_bench::Run;
using zat_bench::run_program;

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

// The best round of one downloader, and its re-sync of the unchanged version.
struct Downloader {
    Downloader(std::string label, std::string program) : label(std::move(label)), program(std::move(program)) {}
    std::string label;
    std::string program;
    Run best{1e9, 0, 0};
    Run resync{0, 0, 0};
    nlohmann::json resync_counters;
};

void print_downloader(const Downloader& ours, const Run& curl, double megabytes, double thousands) {
    const double peak_mb = ours.best.peak_rss_kb / 1024.0;
    const double ratio = curl.seconds / ours.best.seconds;
    const auto verdict = [](bool met) { return met ? "  (met)" : "  (missed)"; };
    std::cout << ours.label << ": " << ours.best.seconds << " s (" << megabytes / ours.best.seconds << " MB/s), CPU "
              << ours.best.cpu_seconds << " s = " << ours.best.cpu_seconds / thousands
              << " s per 1,000 files, peak RSS " << peak_mb << " MB = " << peak_mb / thousands
              << " MB per 1,000 files\n"
              << "  throughput vs curl:    " << ratio << verdict(ratio >= 1.2) << " target >= 1.2\n"
              << "  CPU vs curl:           " << ours.best.cpu_seconds / curl.cpu_seconds
              << verdict(ours.best.cpu_seconds <= curl.cpu_seconds) << " target <= 1\n"
              << "  peak RSS of download:  " << peak_mb << " MB" << verdict(peak_mb <= 30) << " target <= 30 MB\n"
              << "  re-sync of the unchanged version: " << ours.resync.seconds << " s (CPU " << ours.resync.cpu_seconds
              << " s, peak RSS " << ours.resync.peak_rss_kb / 1024.0 << " MB)" << verdict(ours.resync.seconds <= 0.3)
              << " target <= 0.3 s (best of the rounds); " << ours.resync_counters.at("file_requests")
              << " file requests, " << ours.resync_counters.at("file_bytes")
              << " file bytes (every download fetches the ignore rules file afresh; no other file may move)\n";
}

int bench(const Options& options, const std::optional<std::string>& baseline) {
    if (std::getenv("ZAT_SOURCE_DIR") == nullptr) setenv("ZAT_SOURCE_DIR", ZAT_SOURCE_DIR_DEFAULT, 0);
    const test_support::TempDir scratch("asset-download-bench");
    std::cout << "Generating " << options.files << " files, " << options.megabytes << " MB\n";
    zat_bench::generate_tree(scratch / "source", options);
    auto& server = test_support::AssetStoreServer::shared();
    const nlohmann::json asset =
        server.add_asset({{"name", "Bench"},
                          {"asset_type", "Generic"},
                          {"versions", {{{"name", "v1"}, {"source_dir", (scratch / "source").string()}}}}});
    fs::remove_all(scratch / "source");
    const std::string asset_id = asset.at("id");
    // Each download gets a fresh token: one round of a large version outlasts a token's lifetime.
    const std::string token = server.access_token();

    am::AssetManagerConfig config(server.address());
    config.explicit_auth_token = token;
    const fs::path curl_dir = scratch / "curl";
    const fs::path config_path = scratch / "curl.config";
    // The index is let go of before the rounds: the children's peak memory must not start at this process's.
    const auto [file_count, megabytes] = [&] {
        am::AssetManager manager(config);
        const am::Index index = *manager.client().get_index(*am::parse_uuid(asset_id), "v1");
        write_curl_config(index, config.base_url() + "/assets", curl_dir, config_path);
        return std::pair{index.entries.size(), static_cast<double>(total_bytes(index)) / (1024 * 1024)};
    }();
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    std::vector<Downloader> downloaders;
    if (baseline) downloaders.emplace_back("baseline download_asset", *baseline);
    downloaders.emplace_back("download_asset", self);
    Run best_curl{1e9, 0, 0};
    const auto folder_of = [&](std::size_t downloader, int round) {
        return scratch / ("download" + std::to_string(downloader) + "-" + std::to_string(round));
    };
    for (int round = 0; round < options.rounds; ++round) {
        const Run curl = run_program({"curl", "--parallel", "--parallel-max", "6", "--silent", "--no-progress-meter",
                                      "--show-error", "--fail", "--create-dirs", "--config", config_path.string()});
        fs::remove_all(curl_dir);
        std::cout << "round " << round + 1 << ": curl " << curl.seconds << " s (CPU " << curl.cpu_seconds << " s)";
        if (curl.seconds < best_curl.seconds) best_curl = curl;
        for (std::size_t i = 0; i < downloaders.size(); ++i) {
            Downloader& downloader = downloaders[i];
            const fs::path folder = folder_of(i, round);
            const Run run = run_program(
                {downloader.program, "--download", server.address(), server.access_token(), asset_id, folder.string()});
            if (round + 1 < options.rounds) fs::remove_all(folder);
            std::cout << ", " << downloader.label << " " << run.seconds << " s (CPU " << run.cpu_seconds
                      << " s, peak RSS " << run.peak_rss_kb / 1024.0 << " MB)";
            if (run.seconds < downloader.best.seconds) downloader.best = run;
        }
        std::cout << "\n";
    }
    // The re-sync is short: it runs as many times as the rounds, the downloaders taking turns, and the best counts.
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t i = 0; i < downloaders.size(); ++i) {
            Downloader& downloader = downloaders[i];
            server.reset_counters();
            const Run run = run_program({downloader.program, "--download", server.address(), server.access_token(),
                                         asset_id, folder_of(i, options.rounds - 1).string()});
            downloader.resync_counters = server.counters();
            std::cout << (i == 0 ? "re-sync " + std::to_string(round + 1) + ": " : ", ") << downloader.label << " "
                      << run.seconds << " s (CPU " << run.cpu_seconds << " s)";
            if (round == 0 || run.seconds < downloader.resync.seconds) downloader.resync = run;
        }
        std::cout << "\n";
    }

    const double thousands = static_cast<double>(file_count) / 1000;
    std::cout << "version: " << file_count << " files, " << megabytes << " MB; best of " << options.rounds
              << " rounds\n"
              << "curl --parallel-max 6: " << best_curl.seconds << " s (" << megabytes / best_curl.seconds
              << " MB/s), CPU " << best_curl.cpu_seconds << " s = " << best_curl.cpu_seconds / thousands
              << " s per 1,000 files, peak RSS " << best_curl.peak_rss_kb / 1024.0 << " MB\n";
    for (const Downloader& downloader : downloaders) print_downloader(downloader, best_curl, megabytes, thousands);
    return 0;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc == 6 && std::string(argv[1]) == "--download") return download_only(argv);
    std::vector<char*> tree_args;
    std::optional<std::string> baseline;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--baseline" && i + 1 < argc) {
            baseline = argv[++i];
        } else {
            tree_args.push_back(argv[i]);
        }
    }
    return bench(zat_bench::parse_tree_options(static_cast<int>(tree_args.size()), tree_args.data(), 2), baseline);
} catch (const std::exception& error) {
    std::cerr << "asset_download_bench: " << error.what() << "\n";
    return 1;
}
