#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumora/asset_manager/common/date_time.hpp"
#include "lumora/asset_manager/common/uuid_text.hpp"

namespace lumora::asset_manager {

// JSON that keeps members in the order written, so records come out with their fields in declared order.
using Json = nlohmann::ordered_json;

// A record could not be built: `field` (dotted for nested records, "[i]" for list elements) of `record`
// has the wrong type or breaks its constraint.
class ValidationError : public std::runtime_error {
public:
    ValidationError(std::string record, std::string field, std::string problem);

    const std::string& record() const { return record_; }
    const std::string& field() const { return field_; }
    const std::string& problem() const { return problem_; }

private:
    std::string record_;
    std::string field_;
    std::string problem_;
};

// Constraints shared by several records; each throws ValidationError naming the record and field.
void require_non_empty(std::string_view record, std::string_view field, std::string_view value);
// The pattern "^/.*$": a server-relative URL.
void require_server_path(std::string_view record, std::string_view field, std::string_view value);

// Typed access to the members of one JSON object being read into `record`. A missing member takes the
// default given; null is accepted only where the field's default is absent (the optional readers).
class JsonFields {
public:
    // ValidationError unless `object` is a JSON object.
    JsonFields(const Json& object, std::string record);

    std::string text(std::string_view field) const;
    std::optional<std::string> optional_text(std::string_view field) const;
    bool boolean(std::string_view field, bool default_value) const;
    std::int64_t integer(std::string_view field, std::int64_t default_value) const;
    Uuid uuid(std::string_view field) const;
    Uuid uuid(std::string_view field, Uuid default_value) const;
    std::optional<Uuid> optional_uuid(std::string_view field) const;
    DateTime date_time(std::string_view field) const;
    std::vector<std::string> text_list(std::string_view field) const;
    std::vector<std::string> text_list(std::string_view field, std::vector<std::string> default_value) const;

    // The enumeration member whose text the member holds, read with `from_text`.
    template <class Enum, class FromText>
    Enum enumeration(std::string_view field, Enum default_value, FromText from_text) const {
        const Json* value = member(field);
        if (!value) return default_value;
        if (auto parsed = from_text(require_string(field, *value))) return *parsed;
        fail(field, "is not one of the enumeration's values: " + value->dump());
    }

    // Nested records: their own validation errors come back naming "field.inner".
    template <class Record>
    Record record(std::string_view field) const {
        return nested(std::string(field), require(field), [](const Json& json) { return Record::from_json(json); });
    }
    template <class Record>
    std::optional<Record> optional_record(std::string_view field) const {
        const Json* value = member(field);
        if (!value || value->is_null()) return std::nullopt;
        return nested(std::string(field), *value, [](const Json& json) { return Record::from_json(json); });
    }
    template <class Record>
    std::vector<Record> record_list(std::string_view field) const {
        const Json& list = require_array(field, require(field));
        std::vector<Record> records;
        records.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            records.push_back(nested(std::string(field) + "[" + std::to_string(i) + "]", list[i],
                                     [](const Json& json) { return Record::from_json(json); }));
        }
        return records;
    }

    [[noreturn]] void fail(std::string_view field, std::string problem) const;

private:
    const Json* member(std::string_view field) const;
    const Json& require(std::string_view field) const;
    const std::string& require_string(std::string_view field, const Json& value) const;
    const Json& require_array(std::string_view field, const Json& value) const;
    std::vector<std::string> read_text_list(std::string_view field, const Json& value) const;

    template <class Read>
    auto nested(const std::string& field, const Json& value, Read read) const {
        try {
            return read(value);
        } catch (const ValidationError& inner) {
            fail(field + "." + inner.field(), inner.problem());
        }
    }

    const Json& object_;
    std::string record_;
};

}  // namespace lumora::asset_manager
