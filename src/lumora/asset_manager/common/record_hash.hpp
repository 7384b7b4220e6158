/*
 * Folds field values into one running seed; each `add` returns the object, so calls chain until
 * `value()` reads the result.
 */
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "lumora/asset_manager/common/date_time.hpp"

namespace lumora::asset_manager {

// Accumulates a record's hash from its type tag and its field values in declared order, so that equal
// records hash alike.
class RecordHash {
public:
    RecordHash() = default;
    explicit RecordHash(std::string_view type_tag) { add(type_tag); }

    template <class T>
    RecordHash& add(const T& value) {
        mix(std::hash<T>{}(value));
        return *this;
    }
    RecordHash& add(const boost::uuids::uuid& value) {
        mix(boost::uuids::hash_value(value));
        return *this;
    }
    RecordHash& add(const DateTime& value) { return add(value.instant().time_since_epoch().count()); }
    template <class T>
    RecordHash& add(const std::optional<T>& value) {
        // Presence goes in first, so an absent text and a present empty one feed different
        // sequences.
        mix(value.has_value());
        return value ? add(*value) : *this;
    }
    template <class T>
    RecordHash& add(const std::vector<T>& values) {
        // The count marks where a list ends: {a},{b,c} and {a,b},{c} mix different sequences.
        mix(values.size());
        for (const T& value : values) add(value);
        return *this;
    }

    std::size_t value() const { return seed_; }

private:
    // The old seed enters through its shifts too, which makes the result depend on the order of
    // the fields.
    void mix(std::size_t h) { seed_ ^= h + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2); }

    std::size_t seed_ = 0;
};

}  // namespace lumora::asset_manager
