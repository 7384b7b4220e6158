#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform::log {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Named fields that the records logged on this thread carry while the object lives, for the layouts that show
// them (json: as one object member named `group`). Scopes do not nest: the innermost one counts.
class ScopedRecordFields {
public:
    ScopedRecordFields(std::string group, Fields fields);
    ~ScopedRecordFields();
    ScopedRecordFields(const ScopedRecordFields&) = delete;
    ScopedRecordFields& operator=(const ScopedRecordFields&) = delete;

    const std::string& group() const { return group_; }
    const Fields& fields() const { return fields_; }

    // The fields of this thread's records now, or null.
    static const ScopedRecordFields* current();

private:
    std::string group_;
    Fields fields_;
    const ScopedRecordFields* outer_;
};

}  // namespace platform::log
