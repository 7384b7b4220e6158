// Measures the upload side of the asset client against tar czf of the same folder in the same run: the
// creation of an asset from a generated folder (every file archived and sent), and a save-and-publish after
// every file of it changed (the folder compared with the index, every file hashed, archived and sent). Both
// run against the sandbox asset store, each in a child process so that its CPU time and peak memory are its
// own; the server's share of the wall time (unpacking the archive, indexing the version) is in the figure.
//
//   asset_upload_bench [--files N] [--megabytes M] [--rounds R]
#include <cstdlib>
#include <iostream>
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
using zat_bench::Run;
using zat_bench::run_program;

am::AssetManager manager(const std::string& address, const std::string& token) {
    am::AssetManagerConfig config(address);
    config.explicit_auth_token = token;
    return am::AssetManager(std::move(config));
}

// Targets, set from the profile of both (see README.md): the wall time is mostly the sandbox server's
// (unpacking and indexing 20,000 files), which the client does not control; what it does control is its own
// work, the walk, the hashing and the gzip of the archive, which tar czf does too but for the hashing. So the
// targets bound the client's CPU time against tar czf's.
constexpr double CREATE_CPU_TARGET = 1.2;
constexpr double PUBLISH_CPU_TARGET = 1.5;

// The child's work: "--create ADDRESS TOKEN FOLDER ID_FILE" writes the new asset's ID into ID_FILE;
// "--publish ADDRESS TOKEN ID ASSETS_DIR NAME" saves and publishes the asset's folder in ASSETS_DIR.
int child(int argc, char** argv) {
    const std::string mode = argv[1];
    am::AssetManager client = manager(argv[2], argv[3]);
    if (mode == "--create" && argc == 6) {
        const am::Version version =
            client.create_asset(argv[4], am::IgnoreRules{}, "version-1", am::AssetType::GENERIC);
        test_support::write_file(argv[5], am::to_text(*version.asset.id));
        return 0;
    }
    if (mode == "--publish" && argc == 7) {
        client.save_and_publish_new_asset_version(*am::parse_uuid(argv[4]), argv[5], argv[6]);
        return 0;
    }
    throw std::invalid_argument("unknown child mode " + mode);
}

Run tar_czf(const fs::path& folder, const fs::path& archive) {
    return run_program({"tar", "czf", archive.string(), "-C", folder.string(), "."});
}

void report(const char* what, const Run& ours, const Run& tar, double cpu_target) {
    const double cpu_ratio = ours.cpu_seconds / tar.cpu_seconds;
    std::cout << what << ": " << ours.seconds << " s (CPU " << ours.cpu_seconds << " s, peak RSS "
              << ours.peak_rss_kb / 1024.0 << " MB); tar czf " << tar.seconds << " s (CPU " << tar.cpu_seconds
              << " s); wall ratio " << ours.seconds / tar.seconds << "; CPU ratio " << cpu_ratio
              << (cpu_ratio <= cpu_target ? "  (met)" : "  (missed)") << " target <= " << cpu_target << "\n";
}

int bench(const zat_bench::TreeOptions& options) {
    if (std::getenv("ZAT_SOURCE_DIR") == nullptr) setenv("ZAT_SOURCE_DIR", ZAT_SOURCE_DIR_DEFAULT, 0);
    const test_support::TempDir scratch("asset-upload-bench");
    auto& server = test_support::AssetStoreServer::shared();
    // A round outlasts a token: each child gets a fresh one.
    const auto token = [&] { return server.access_token(test_support::AssetStoreServer::SERVER_CLIENT_ID); };
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::cout << "Generating " << options.files << " files, " << options.megabytes << " MB\n";

    // The rounds of the best CPU ratio.
    Run best_create{1e9, 0, 1e9}, best_create_tar{1, 0, 1}, best_publish{1e9, 0, 1e9}, best_publish_tar{1, 0, 1};
    for (int round = 0; round < options.rounds; ++round) {
        const fs::path assets = scratch / ("round" + std::to_string(round));
        const fs::path folder = assets / ("Bench" + std::to_string(round));
        zat_bench::generate_tree(folder, options);
        const Run tar_before = tar_czf(folder, scratch / "before.tar.gz");
        const Run created =
            run_program({self, "--create", server.address(), token(), folder.string(), (scratch / "id").string()});
        const std::string id = test_support::read_file(scratch / "id");

        zat_bench::generate_tree(folder, options, 43 + round);  // every file changes, none in size
        const Run tar_after = tar_czf(folder, scratch / "after.tar.gz");
        const Run published =
            run_program({self, "--publish", server.address(), token(), id, assets.string(), "version-2"});
        std::cout << "round " << round + 1 << ": create " << created.seconds << " s (CPU " << created.cpu_seconds
                  << " s) vs tar " << tar_before.seconds << " s (CPU " << tar_before.cpu_seconds << " s); publish "
                  << published.seconds << " s (CPU " << published.cpu_seconds << " s) vs tar " << tar_after.seconds
                  << " s (CPU " << tar_after.cpu_seconds << " s)\n";
        if (created.cpu_seconds / tar_before.cpu_seconds < best_create.cpu_seconds / best_create_tar.cpu_seconds) {
            best_create = created;
            best_create_tar = tar_before;
        }
        if (published.cpu_seconds / tar_after.cpu_seconds < best_publish.cpu_seconds / best_publish_tar.cpu_seconds) {
            best_publish = published;
            best_publish_tar = tar_after;
        }
        fs::remove_all(assets);
    }
    std::cout << options.files << " files, " << options.megabytes << " MB; best of " << options.rounds << " rounds\n";
    report("create_asset (every file sent)", best_create, best_create_tar, CREATE_CPU_TARGET);
    report("save_and_publish (every file changed)", best_publish, best_publish_tar, PUBLISH_CPU_TARGET);
    return 0;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc > 1 && (std::string(argv[1]) == "--create" || std::string(argv[1]) == "--publish")) {
        return child(argc, argv);
    }
    return bench(zat_bench::parse_tree_options(argc, argv, 2));
} catch (const std::exception& error) {
    std::cerr << "asset_upload_bench: " << error.what() << "\n";
    return 1;
}
