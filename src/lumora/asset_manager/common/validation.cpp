/*
 * Checks JSON members and record fields, turning the first problem met into a ValidationError that
 * names the record and field. The typed readers look a member up, settle whether it may be missing
 * or null, check its JSON type and only then convert it. JsonFields keeps a reference to the JSON
 * object, not a copy, so that object must outlive the reader.
 */
#include "lumora/asset_manager/common/validation.hpp"

namespace lumora::asset_manager {

// The base class is initialised before the members, so the message is built while the three
// strings are still intact; only afterwards are they moved.
ValidationError::ValidationError(std::string record, std::string field, std::string problem)
    : std::runtime_error(record + ": field '" + field + "' " + problem),
      record_(std::move(record)),
      field_(std::move(field)),
      problem_(std::move(problem)) {}

void require_non_empty(std::string_view record, std::string_view field, std::string_view value) {
    if (value.empty()) {
        throw ValidationError(std::string(record), std::string(field), "must have at least one character");
    }
}

void require_server_path(std::string_view record, std::string_view field, std::string_view value) {
    // The empty test must come first, since front() on an empty view is undefined.
    if (value.empty() || value.front() != '/') {
        throw ValidationError(std::string(record), std::string(field),
                              "must match the pattern \"^/.*$\" (begin with \"/\"), got \"" + std::string(value) +
                                  "\"");
    }
}

JsonFields::JsonFields(const Json& object, std::string record) : object_(object), record_(std::move(record)) {
    if (!object_.is_object()) {
        throw ValidationError(record_, "", "must be a JSON object, got " + std::string(object_.type_name()));
    }
}

void JsonFields::fail(std::string_view field, std::string problem) const {
    throw ValidationError(record_, std::string(field), std::move(problem));
}

// Null pointer for a missing member only; a member that holds JSON null comes back as a valid
// pointer, which lets callers tell the two apart.
const Json* JsonFields::member(std::string_view field) const {
    const auto found = object_.find(field);
    return found == object_.end() ? nullptr : &*found;
}

const Json& JsonFields::require(std::string_view field) const {
    const Json* value = member(field);
    if (!value) fail(field, "is required");
    if (value->is_null()) fail(field, "may not be null");
    return *value;
}

// The returned reference points into the JSON value itself, so it is valid only as long as that
// value is alive and unchanged.
const std::string& JsonFields::require_string(std::string_view field, const Json& value) const {
    if (!value.is_string()) fail(field, "must be text, got " + std::string(value.type_name()));
    return value.get_ref<const std::string&>();
}

const Json& JsonFields::require_array(std::string_view field, const Json& value) const {
    if (!value.is_array()) fail(field, "must be a list, got " + std::string(value.type_name()));
    return value;
}

std::string JsonFields::text(std::string_view field) const { return require_string(field, require(field)); }

std::optional<std::string> JsonFields::optional_text(std::string_view field) const {
    const Json* value = member(field);
    // Missing and null both mean no value here, but a member of another type still fails.
    if (!value || value->is_null()) return std::nullopt;
    return require_string(field, *value);
}

bool JsonFields::boolean(std::string_view field, bool default_value) const {
    // The default covers a missing member only; an explicit null goes on to `require` and is
    // rejected there.
    if (!member(field)) return default_value;
    const Json& value = require(field);
    if (!value.is_boolean()) fail(field, "must be a boolean, got " + std::string(value.type_name()));
    return value.get<bool>();
}

std::int64_t JsonFields::integer(std::string_view field, std::int64_t default_value) const {
    if (!member(field)) return default_value;
    const Json& value = require(field);
    // The library also counts unsigned values as integers, so this test has to come before the
    // conversion: 9223372036854775808, one above INT64_MAX, would otherwise turn negative.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) fail(field, "is out of range");
    if (!value.is_number_integer()) fail(field, "must be an integer, got " + std::string(value.type_name()));
    return value.get<std::int64_t>();
}

Uuid JsonFields::uuid(std::string_view field) const {
    const std::string& value = require_string(field, require(field));
    if (auto parsed = parse_uuid(value)) return *parsed;
    // `fail` never returns, which is why no return statement follows.
    fail(field, "is not a valid UUID: \"" + value + "\"");
}

Uuid JsonFields::uuid(std::string_view field, Uuid default_value) const {
    return member(field) ? uuid(field) : default_value;
}

std::optional<Uuid> JsonFields::optional_uuid(std::string_view field) const {
    const Json* value = member(field);
    if (!value || value->is_null()) return std::nullopt;
    return uuid(field);
}

DateTime JsonFields::date_time(std::string_view field) const {
    const std::string& value = require_string(field, require(field));
    if (auto parsed = DateTime::parse(value)) return *parsed;
    fail(field, "is not an ISO 8601 date-time: \"" + value + "\"");
}

std::vector<std::string> JsonFields::read_text_list(std::string_view field, const Json& value) const {
    std::vector<std::string> texts;
    for (const Json& element : require_array(field, value)) {
        // An element that is not text is reported under the list's field name, without its index.
        texts.push_back(require_string(field, element));
    }
    return texts;
}

std::vector<std::string> JsonFields::text_list(std::string_view field) const {
    return read_text_list(field, require(field));
}

std::vector<std::string> JsonFields::text_list(std::string_view field, std::vector<std::string> default_value) const {
    return member(field) ? read_text_list(field, require(field)) : std::move(default_value);
}

}  // namespace lumora::asset_manager
