/*
 * Turns operations on the asset server into HTTP requests and their answers into records, lists,
 * JSON or the raw response. The public methods take their URL from the shared configuration and go
 * through get, post, put, delete_ or upload, which all end in send, where timeout and bearer token
 * are added and error statuses raised. What comes back is handed to read_record, read_list or
 * decoded_json, which therefore see only answers that raise_for_status let through. A body that
 * does not fit its model surfaces as ResponseDeserializationException with the parser's error
 * nested inside.
 */
#include "lumora/asset_manager/client/asset_manager_client.hpp"

#include <istream>

#include "lumora/asset_manager/client/http_errors.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/spool_file.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::asset_manager {
namespace http = platform::http;
using platform::system::path_to_utf8;
namespace {

// Booleans in a query string go out capitalised, unlike the lower-case true and false that Json
// writes into request bodies.
std::string python_bool(bool value) { return value ? "True" : "False"; }

// Call this only from inside a catch block: throw_with_nested attaches the exception being
// handled, and outside a handler there would be none to attach. Being noreturn, it lets callers
// end a catch block without a return value.
[[noreturn]] void cannot_parse(const std::string& model) {
    std::throw_with_nested(
        ResponseDeserializationException("The API response cannot be parsed into the expected model " + model));
}

// What `parse` reads from the body of an answer with status 200 or 201.
template <class Parse>
auto parse_record(const http::Response& response, const std::string& model, Parse parse)
    -> std::optional<decltype(parse(response.body))> {
    // A success status without a record, such as 204, gives an empty optional and the body is not
    // looked at. Callers must therefore check the result even when nothing was thrown.
    if (response.status != 200 && response.status != 201) return std::nullopt;
    try {
        return parse(response.body);
    } catch (const std::exception&) {
        // Both broken JSON and a well-formed body that the record type rejects arrive here, so
        // callers meet one exception type for either.
        cannot_parse(model);
    }
}

// The record of an answer with status 200 or 201 whose body decodes (`decodings` times) to its JSON.
template <class Record>
std::optional<Record> read_record(const http::Response& response, const std::string& model, int decodings = 1) {
    return parse_record(response, model, [&](const std::string& body) {
        Json json = Json::parse(body);
        // The first parse is already done, hence the start at 1. With decodings = 2 the body is a
        // JSON string whose text is itself JSON: the first parse yields the string, the single
        // pass of the loop parses its text into the object. If the first parse yields anything but
        // a string, get throws and parse_record reports it.
        for (int i = 1; i < decodings; ++i) json = Json::parse(json.get<std::string>());
        return Record::from_json(json);
    });
}

// Unlike read_record, only status 200 counts here: a 201 or 204 gives an empty list, which the
// caller cannot tell from a list without elements.
template <class Record>
std::vector<Record> read_list(const http::Response& response, const std::string& model) {
    if (response.status != 200) return {};
    Json json;
    try {
        json = Json::parse(response.body);
    } catch (const std::exception&) {
        cannot_parse("list of " + model);
    }
    std::vector<Record> records;
    // Valid JSON that is not an array, such as null or an object, counts as an empty list and not
    // as a failure.
    if (!json.is_array()) return records;
    for (const Json& element : json) {
        try {
            records.push_back(Record::from_json(element));
        } catch (const std::exception&) {
            // One element that does not fit fails the whole call; the records read before it are
            // dropped, so a caller never gets a partial list.
            cannot_parse(model);
        }
    }
    return records;
}

// The status is not examined. An empty body, which the parser would reject, becomes JSON null, so
// callers must be ready for null as well as for an object or array.
Json decoded_json(const http::Response& response) {
    if (response.body.empty()) return nullptr;
    try {
        return Json::parse(response.body);
    } catch (const std::exception&) {
        cannot_parse("JSON");
    }
}

// Parameters without a value are left out, while an empty text is still sent. For example,
// include_archived = True with no asset_name gives url?include_archived=True, and with no values
// at all the URL stays as it was. The URL must not have a query of its own, because the "?" is
// added without looking for one.
std::string with_query(const std::string& url, const QueryParameters& params) {
    http::FormFields fields;
    for (const auto& [name, value] : params) {
        if (value) fields.emplace_back(name, *value);
    }
    return fields.empty() ? url : url + "?" + http::form_encode(fields);
}

http::Request json_request(std::string method, std::string url, const Json& body) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = body.dump();
    request.headers.set("Content-Type", "application/json");
    return request;
}

http::MultipartPart text_field(std::string name, std::string value) {
    http::MultipartPart part;
    part.name = std::move(name);
    part.data = std::move(value);
    return part;
}

// Only the path is stored, not the content, so the file has to stay in place until the upload has
// returned.
http::MultipartPart file_part(std::string name, const std::filesystem::path& file, std::string filename) {
    http::MultipartPart part;
    part.name = std::move(name);
    part.file_path = file.string();
    part.filename = std::move(filename);
    return part;
}

// A list travels as repeated parts of one name: the values a and b give two parts called
// "dependencies". An empty list adds no part at all.
void add_list_field(std::vector<http::MultipartPart>& parts, const std::string& name,
                    const std::vector<std::string>& values) {
    for (const std::string& value : values) parts.push_back(text_field(name, value));
}

}  // namespace

// The configuration is held by shared pointer and not copied, so settings that the owner changes
// later are seen by the next request.
AssetManagerClient::AssetManagerClient(std::shared_ptr<const AssetManagerConfig> config,
                                       std::shared_ptr<http::HttpClient> http_client)
    : config_(std::move(config)), http_client_(std::move(http_client)) {}

http::Response AssetManagerClient::send(http::Request request, std::optional<std::chrono::seconds> timeout) {
    // Without a timeout of its own a call gets the configured REST limit; 30 s, for instance,
    // becomes 30000 ms.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timeout.value_or(config_->rest_timeout));
    // Bounds connecting and each wait for data, not the whole exchange.
    request.timeout = http::Timeout{limit, limit, std::nullopt};
    // The token is asked for on each request and not kept, so a replaced one takes effect without
    // rebuilding the client. When there is none, no Authorization header is set here.
    if (const auto token = config_->auth_token()) request.headers.set("Authorization", "Bearer " + *token);
    http::Response response = send_request(*http_client_, std::move(request));
    // Refused statuses leave as exceptions at this point. Methods that discard the response, such
    // as delete_asset and unlock_asset, rely on this to report failure.
    raise_for_status(response);
    return response;
}

http::Response AssetManagerClient::get(const std::string& url, const QueryParameters& params,
                                       std::optional<std::chrono::seconds> timeout) {
    http::Request request;
    request.url = with_query(url, params);
    return send(std::move(request), timeout);
}

// The method is set here whatever the request held before, which is why upload can leave it unset.
http::Response AssetManagerClient::post(http::Request request, std::optional<std::chrono::seconds> timeout) {
    request.method = "POST";
    return send(std::move(request), timeout);
}

http::Response AssetManagerClient::put(http::Request request, std::optional<std::chrono::seconds> timeout) {
    request.method = "PUT";
    return send(std::move(request), timeout);
}

http::Response AssetManagerClient::delete_(const std::string& url) {
    http::Request request;
    request.method = "DELETE";
    request.url = url;
    return send(std::move(request), std::nullopt);
}

// The parts are moved into the request, so the caller's vector is used up. The last argument
// serves only the timeout message: create_asset passes the asset's name, the two save operations
// its id.
http::Response AssetManagerClient::upload(const std::string& url, std::vector<http::MultipartPart> parts,
                                          const std::string& asset_for_message) {
    http::Request request;
    request.url = url;
    request.multipart = std::move(parts);
    // An upload that may have reached the server is never sent again: a create could run twice.
    request.repeatable_once_sent = false;
    // Only a timeout gets the client's own exception, with the HTTP error nested in it; other
    // failures of the transfer or the status pass through unchanged.
    try {
        return post(std::move(request), config_->upload_timeout);
    } catch (const http::TimeoutError&) {
        std::throw_with_nested(TimeoutException("Failed to upload asset " + asset_for_message + ". Request timed out"));
    }
}

std::optional<Asset> AssetManagerClient::get_asset(const Uuid& asset_id) {
    return read_record<Asset>(get(config_->api_asset_url(asset_id)), "Asset");
}

std::vector<Asset> AssetManagerClient::list_assets(bool include_archived, const std::optional<std::string>& asset_name,
                                                   const std::optional<std::string>& asset_type_name,
                                                   std::optional<SuiteType> suite_type, const Uuid& space_id,
                                                   bool include_global_space) {
    // The optional filters that hold no value vanish in with_query, so passing no suite_type
    // leaves that parameter out of the request altogether. The two booleans and the space are sent
    // every time.
    const QueryParameters params = {
        {"include_archived", python_bool(include_archived)},
        {"asset_name", asset_name},
        {"asset_type_name", asset_type_name},
        {"suite_type", suite_type ? std::optional<std::string>(to_text(*suite_type)) : std::nullopt},
        {"space_id", to_text(space_id)},
        {"include_global_space", python_bool(include_global_space)},
    };
    return read_list<Asset>(get(config_->api_url({"assets"}), params), "Asset");
}

std::optional<Version> AssetManagerClient::create_asset(const std::string& asset_name, const std::string& version_name,
                                                        AssetType asset_type,
                                                        const std::vector<std::string>& dependencies,
                                                        const std::filesystem::path& tar_path, const Uuid& space_id) {
    // The parts are gathered first because the number of dependency parts varies. The archive goes
    // in by path, so tar_path must name a finished file that is not changed or deleted before this
    // returns.
    std::vector<http::MultipartPart> parts = {text_field("asset_name", asset_name),
                                              text_field("version_name", version_name),
                                              text_field("asset_type", std::string(to_text(asset_type)))};
    add_list_field(parts, "dependencies", dependencies);
    parts.push_back(text_field("space_id", to_text(space_id)));
    parts.push_back(file_part("asset_files_tar", tar_path, path_to_utf8(tar_path.filename())));
    return read_record<Version>(upload(config_->api_url({"assets"}), std::move(parts), asset_name), "Version");
}

// The archive flag is the only thing the request body is built from, so archiving and unarchiving
// are the same call with true or false.
std::optional<Asset> AssetManagerClient::update_asset(const Uuid& asset_id, bool is_archived) {
    const Json body = UpdateAssetModel{is_archived}.to_json();
    return read_record<Asset>(put(json_request("PUT", config_->api_asset_url(asset_id), body)), "Asset");
}

void AssetManagerClient::delete_asset(const Uuid& asset_id) { delete_(config_->api_asset_url(asset_id)); }

// The answer to taking a lock is JSON wrapped in a JSON string, hence the two decodings; with one,
// Lock::from_json would be given a string instead of an object. get_asset_lock_details reads the
// same record from a plain body and decodes once.
std::optional<Lock> AssetManagerClient::lock_asset(const Uuid& asset_id, const std::string& version_url) {
    const Json body = LockAssetModel{version_url}.to_json();
    return read_record<Lock>(post(json_request("POST", config_->api_asset_url(asset_id, {"lock"}), body)), "Lock", 2);
}

void AssetManagerClient::unlock_asset(const Uuid& asset_id) { delete_(config_->api_asset_url(asset_id, {"lock"})); }

std::optional<Lock> AssetManagerClient::get_asset_lock_details(const Uuid& asset_id) {
    return read_record<Lock>(get(config_->api_asset_url(asset_id, {"lock"})), "Lock");
}

std::optional<Version> AssetManagerClient::get_latest_asset_version(const Uuid& asset_id) {
    return read_record<Version>(get(config_->api_asset_url(asset_id, {"latest_version"})), "Version");
}

std::string AssetManagerClient::get_latest_version_file(const Uuid& asset_id, const std::string& file_path) {
    // The whole path is encoded before it is passed on as one URL segment, so a file in a
    // sub-folder still occupies a single argument of api_asset_url.
    const std::string once_encoded = percent_encode(file_path, "");
    // The body is returned as received, without parsing, so an empty file and an empty answer look
    // the same.
    return get(config_->api_asset_url(asset_id, {"latest_version", "files", once_encoded})).body;
}

std::vector<Script> AssetManagerClient::get_latest_version_scripts(const Uuid& asset_id) {
    return read_list<Script>(get(config_->api_asset_url(asset_id, {"latest_version", "scripts"})), "Script");
}

std::vector<Version> AssetManagerClient::list_asset_versions(const Uuid& asset_id) {
    return read_list<Version>(get(config_->api_asset_url(asset_id, {"versions"})), "Version");
}

// The change list is sent under the fixed file name "changes.json" whatever changes_path is
// called, while the archive keeps its own name in UTF-8. Both files must exist until the call
// returns.
std::optional<Version> AssetManagerClient::save_asset(const Uuid& asset_id, const std::filesystem::path& changes_path,
                                                      const std::filesystem::path& tar_path) {
    std::vector<http::MultipartPart> parts = {
        file_part("changes", changes_path, "changes.json"),
        file_part("changed_files_tar", tar_path, path_to_utf8(tar_path.filename())),
    };
    return read_record<Version>(
        upload(config_->api_asset_url(asset_id, {"versions"}), std::move(parts), to_text(asset_id)), "Version");
}

// One request carries what lock_asset, save_asset and publish_version send separately: the version
// URL, the change list with its archive, and the new name. Unlike save_asset it also sends the
// dependencies.
std::optional<Version> AssetManagerClient::save_and_publish_new_asset_version(
    const Uuid& asset_id, const std::string& version_url, const std::string& version_name,
    const std::vector<std::string>& dependencies, const std::filesystem::path& changes_path,
    const std::filesystem::path& tar_path) {
    std::vector<http::MultipartPart> parts = {text_field("version_url", version_url),
                                              text_field("version_name", version_name)};
    add_list_field(parts, "dependencies", dependencies);
    parts.push_back(file_part("changes", changes_path, "changes.json"));
    parts.push_back(file_part("changed_files_tar", tar_path, path_to_utf8(tar_path.filename())));
    return read_record<Version>(
        upload(config_->api_asset_url(asset_id, {"new_version"}), std::move(parts), to_text(asset_id)), "Version");
}

std::optional<Version> AssetManagerClient::get_asset_version(const Uuid& asset_id, const std::string& version_name) {
    return read_record<Version>(get(config_->api_version_url(asset_id, version_name)), "Version");
}

// version_name selects the existing version through the URL and new_name travels in the body. Both
// are plain strings, so swapping them compiles but addresses another version.
std::optional<Version> AssetManagerClient::publish_version(const Uuid& asset_id, const std::string& version_name,
                                                           const std::string& new_name) {
    const Json body = PublishVersionModel{new_name}.to_json();
    return read_record<Version>(put(json_request("PUT", config_->api_version_url(asset_id, version_name), body)),
                                "Version");
}

// Body and index are both held in memory here; get_spooled_index is the variant that writes the
// answer to disk as it arrives.
std::optional<Index> AssetManagerClient::get_index(const Uuid& asset_id, const std::string& version_name) {
    // A version may list tens of thousands of files: read without the parse tree of the whole list.
    return parse_record(get(config_->api_version_url(asset_id, version_name, {"index"})), "Index",
                        [](const std::string& body) { return Index::parse(body); });
}

std::optional<SpooledIndex> AssetManagerClient::get_spooled_index(const Uuid& asset_id, const std::string& version_name,
                                                                  const std::filesystem::path& spool_folder) {
    // The sink below refers to this file and to the counter, so both have to outlive send.
    const TemporarySpoolFile answer(spool_folder, ".json");
    std::uint64_t received = 0;
    http::Request request;
    request.url = config_->api_version_url(asset_id, version_name, {"index"});
    request.sink = [&](std::string_view chunk) {
        // The running total is the write offset: chunks of 1000 and 500 bytes go to offsets 0 and
        // 1000, and the total ends at 1500. The write must come before the addition, or the file
        // would begin with a gap.
        answer.write_at(chunk, received);
        received += chunk.size();
    };
    const http::Response response = send(std::move(request), std::nullopt);
    // This repeats the status rule of parse_record, which cannot be used because the content is in
    // the spool file and not in the response body.
    if (response.status != 200 && response.status != 201) return std::nullopt;
    // The stream reads through this buffer and the buffer through the spool file, so the three are
    // declared in that order and destroyed in reverse.
    SpoolFileInput answer_input(answer);
    std::istream in(&answer_input);
    try {
        return SpooledIndex(in, spool_folder);
    } catch (const std::filesystem::filesystem_error&) {
        // A file system failure while spooling concerns the local disk and not the server's
        // answer, so it passes unchanged. This handler must stay ahead of the general one, which
        // would otherwise catch it too, as filesystem_error derives from std::exception.
        throw;
    } catch (const std::exception&) {
        cannot_parse("Index");
    }
}

std::optional<VersionDependency> AssetManagerClient::create_dependency(const Uuid& asset_id,
                                                                       const std::string& version_name,
                                                                       const Uuid& depends_on_asset,
                                                                       const std::string& depends_on_version) {
    // The URL names the version that depends, the body the version it depends on; exchanging the
    // two pairs would reverse the dependency.
    const Json body = VersionDependencyInput{to_text(depends_on_asset), depends_on_version}.to_json();
    return read_record<VersionDependency>(
        post(json_request("POST", config_->api_version_dependency_url(asset_id, version_name), body)),
        "VersionDependency");
}

void AssetManagerClient::delete_dependency(const Uuid& asset_id, const std::string& version_name,
                                           const Uuid& depends_on_asset, const std::string& depends_on_version) {
    // A DELETE is sent without a body here, so the target asset and version become further URL
    // segments instead of the JSON that create_dependency sends.
    delete_(
        config_->api_version_dependency_url(asset_id, version_name, {to_text(depends_on_asset), depends_on_version}));
}

std::vector<Version> AssetManagerClient::list_dependencies(const Uuid& asset_id, const std::string& version_name) {
    return read_list<Version>(get(config_->api_version_dependency_url(asset_id, version_name)), "Version");
}

// The reverse of list_dependencies: the versions that depend on this one.
std::vector<Version> AssetManagerClient::list_dependants(const Uuid& asset_id, const std::string& version_name) {
    return read_list<Version>(get(config_->api_version_dependant_url(asset_id, version_name)), "Version");
}

// The id alone is enough here, with no asset id, which allows a lookup when only the version id is
// known.
std::optional<Version> AssetManagerClient::get_asset_version_by_id(const std::string& version_id) {
    return read_record<Version>(get(config_->api_url({"versions", version_id})), "Version");
}

// The Git operations have no record types: the caller's JSON is sent as given and the answer
// returned undecoded into any model, so checking its fields is left to the caller.
Json AssetManagerClient::create_git_repository(const Json& repository) {
    return decoded_json(post(json_request("POST", config_->api_repositories_url(), repository)));
}

Json AssetManagerClient::get_git_repository(const std::string& repository_id) {
    return decoded_json(get(config_->api_repositories_url({repository_id})));
}

Json AssetManagerClient::list_git_repositories(const std::optional<std::string>& repository_name,
                                               bool include_global_space, const Uuid& space_id) {
    // Without a repository name that parameter is omitted; the other two are sent on every call.
    const QueryParameters params = {{"repository_name", repository_name},
                                    {"include_global_space", python_bool(include_global_space)},
                                    {"space_id", to_text(space_id)}};
    return decoded_json(get(config_->api_repositories_url(), params));
}

// The whole response is returned so that the caller can tell success statuses apart and read the
// body itself; error statuses have already been raised by send.
http::Response AssetManagerClient::list_available_suites_in_repository(const std::string& repository_id) {
    return get(config_->api_repositories_url({repository_id, "available_suites"}));
}

Json AssetManagerClient::create_git_suite(const std::string& repository_id, const std::string& relative_path) {
    // The path travels in the JSON body and not in the URL, so its slashes need no encoding.
    return decoded_json(post(json_request("POST", config_->api_repositories_url({repository_id, "suites"}),
                                          Json{{"relative_path", relative_path}})));
}

Json AssetManagerClient::list_git_suite(const std::string& repository_id) {
    return decoded_json(get(config_->api_repositories_url({repository_id, "suites"})));
}

http::Response AssetManagerClient::list_available_suites_scripts(const std::string& suite_id) {
    return get(config_->api_suites_url({suite_id, "scripts"}));
}

// No parsing happens here because the answer may be a 204 without content while the suite is being
// processed, which callers recognise by the status.
http::Response AssetManagerClient::list_features(const std::string& suite_id) {
    return get(config_->api_suites_url({suite_id, "features"}));
}

// An empty answer gives null, so reaching the server shows in the absence of an exception and not
// in the value.
Json AssetManagerClient::ping() { return decoded_json(get(config_->api_url({"ping"}))); }

}  // namespace lumora::asset_manager
