/*
 * Keeps a per-thread pointer to the innermost scope. Each scope saves the previous pointer and
 * restores it, so scopes must end in reverse order of creation.
 */
#include "platform/log/record_fields.hpp"

namespace platform::log {
namespace {

thread_local const ScopedRecordFields* current_fields = nullptr;

}  // namespace

ScopedRecordFields::ScopedRecordFields(std::string group, Fields fields)
    : group_(std::move(group)), fields_(std::move(fields)), outer_(current_fields) {
    current_fields = this;
}

ScopedRecordFields::~ScopedRecordFields() { current_fields = outer_; }

const ScopedRecordFields* ScopedRecordFields::current() { return current_fields; }

}  // namespace platform::log
