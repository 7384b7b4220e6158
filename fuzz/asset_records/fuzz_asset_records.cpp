// The asset server's JSON answers and the local index file. A record refuses what breaks its schema with
// ValidationError only (malformed JSON is the JSON reader's to refuse); an accepted record comes back
// equal from its own JSON, as the client writes it to .zev/index.json and reads it again.
#include <fuzzer/FuzzedDataProvider.h>

#include "lumora/asset_manager/client/problem.hpp"
#include "lumora/asset_manager/common/asset_models.hpp"
#include "lumora/asset_manager/common/changes.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "support/property.hpp"

namespace {

namespace am = lumora::asset_manager;

template <class Record>
void check_record(const am::Json& json) {
    std::optional<Record> record;
    try {
        record.emplace(Record::from_json(json));
    } catch (const am::ValidationError&) {
        return;
    }
    const std::string written = record->to_json().dump();
    FUZZ_EXPECT(Record::from_json(am::Json::parse(written)) == *record, "a record changes through its own JSON");
}

void check_changes(const am::Json& json) {
    check_record<am::Changes>(json);
    try {
        const am::Changes changes = am::Changes::from_json(json);
        const am::CombinedChanges combined = changes.combine(changes);
        for (const std::string& path : combined.to_upload) {
            FUZZ_EXPECT(changes.all_paths().contains(path), "combining uploads a path that no change names");
        }
    } catch (const am::ValidationError&) {
    }
}

// The entry-by-entry reader that the client uses for indexes agrees with the record's own: the same index, or
// a refusal by both.
void check_index_parse(const am::Json& json) {
    std::optional<am::Index> whole;
    std::optional<am::Index> streamed;
    try {
        whole.emplace(am::Index::from_json(json));
    } catch (const am::ValidationError&) {
    }
    try {
        streamed.emplace(am::Index::parse(json.dump()));
    } catch (const am::ValidationError&) {
    }
    FUZZ_EXPECT(whole.has_value() == streamed.has_value(), "the index readers disagree on accepting an index");
    if (whole && streamed) FUZZ_EXPECT(*whole == *streamed, "the index readers read different indexes");
}

void check_problem(const am::Json& json) {
    try {
        (void)am::Problem::from_json(json);
    } catch (const am::ValidationError&) {
    }
}

using Check = void (*)(const am::Json&);
constexpr Check CHECKS[] = {
    check_record<am::Version>,
    check_record<am::VersionWithoutAsset>,
    check_record<am::Asset>,
    check_record<am::Index>,
    check_index_parse,
    check_record<am::IndexEntry>,
    check_record<am::Lock>,
    check_record<am::VersionDependency>,
    check_record<am::Script>,
    check_changes,
    check_problem,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const Check check = provider.PickValueInArray(CHECKS);
    am::Json json;
    try {
        json = am::Json::parse(provider.ConsumeRemainingBytesAsString());
    } catch (const am::Json::exception&) {
        // Malformed JSON, or a number beyond a double's range.
        return 0;
    }
    check(json);
    return 0;
}
