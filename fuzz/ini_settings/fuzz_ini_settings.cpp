// An environment settings file as the administrator downloads it, with the selectors of the command line
// and the environment overrides. Reading refuses a malformed file with IniError; the settings map of an
// accepted file holds every required key, takes each non-empty override, and agrees with the file's
// section read on its own.
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include <fuzzer/FuzzedDataProvider.h>

#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/startup/settings_resolution.hpp"
#include "platform/ini/ini_file.hpp"
#include "support/property.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace ini = platform::ini;
using lumora::run_agent::SettingsMap;

const char* const REQUIRED_KEYS[] = {"host_url", "token_url",     "env_id",
                                     "env_name", "qte_client_id", "qte_client_secret"};
const std::pair<const char*, const char*> OVERRIDES[] = {
    {"env_id", "ZAT_EXEC_ENV_ID"}, {"env_name", "ZAT_EXEC_ENV_NAME"}, {"qte_client_id", "ZAT_QTE_CLIENT_ID"}};
const char* const UNUSED_OVERRIDES[] = {"ZAT_HOST_URL", "ZAT_TOKEN_URL", "ZAT_QTE_CLIENT_SECRET"};

std::optional<std::string> maybe_text(FuzzedDataProvider& provider) {
    if (!provider.ConsumeBool()) return std::nullopt;
    return provider.ConsumeRandomLengthString(40);
}

// Every section's values read alone, so that a failing interpolation shows as IniError and nothing else.
void check_document(const ini::IniFile& file) {
    for (const std::string& section : file.sections()) {
        FUZZ_EXPECT(file.has_section(section), "a listed section is not found");
        for (const auto& [key, value] : file.items(section)) {
            FUZZ_EXPECT(file.has_option(section, key) && file.get(section, key) == value, "items() and get() disagree");
        }
    }
}

// The section the selectors name: "{host without trailing slashes}^{env_id}", else the first one.
std::string selected_section(const ini::IniFile& file, const std::optional<std::string>& host,
                             const std::optional<std::string>& env_id) {
    if (!host || !env_id) return file.sections().front();
    std::string name = *host;
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name + "^" + *env_id;
}

void check_settings(const SettingsMap& settings, const ini::IniFile& file, const std::string& section,
                    const std::map<std::string, std::string>& env) {
    for (const char* key : REQUIRED_KEYS) FUZZ_EXPECT(settings.count(key) == 1, "a required key is missing");
    const auto items = file.items(section);
    FUZZ_EXPECT(settings.size() == items.size(), "the settings hold keys the section has not");
    for (const auto& [key, value] : items) {
        const auto override = env.find(key);
        const std::string& expected = override != env.end() && !override->second.empty() ? override->second : value;
        FUZZ_EXPECT(settings.at(key) == expected, "a setting differs from its section or its override");
    }
    FUZZ_EXPECT(settings.count("verify_ssl") == 1, "verify_ssl has no default");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::optional<std::string> host = maybe_text(provider);
    const std::optional<std::string> env_id = maybe_text(provider);
    std::map<std::string, std::string> env;
    for (const auto& [key, variable] : OVERRIDES) {
        const std::string value = provider.ConsumeRandomLengthString(20);
        setenv(variable, value.c_str(), 1);
        env[key] = value.c_str();  // as the environment holds it: up to a NUL
    }
    for (const char* variable : UNUSED_OVERRIDES) unsetenv(variable);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    std::optional<ini::IniFile> file;
    try {
        file = ini::IniFile::parse(text, "fuzz.ini", {{"verify_ssl", "1"}});
        check_document(*file);
    } catch (const ini::IniError&) {
        return 0;
    }

    const std::filesystem::path path = zat_fuzz::scratch_folder() / "environment.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    try {
        const SettingsMap settings = lumora::run_agent::parse_ini_file(path, host, env_id);
        check_settings(settings, *file, selected_section(*file, host, env_id), env);
    } catch (const lumora::run_agent::UsageError&) {
    } catch (const std::runtime_error&) {
        // A missing section or required key: the message names the file.
    }
    return 0;
}
