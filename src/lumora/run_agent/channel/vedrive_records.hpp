#pragma once
#include <string>

#include "platform/msgpack/value.hpp"

namespace lumora::run_agent {

// A new random (version 4) UUID in its 36-character text form. Safe from any thread.
std::string new_uuid();

// The RESULT reply: message_type, request_id, response_id (fresh), options {progress}, details.
platform::msgpack::Value make_result_record(const platform::msgpack::Value& request_id, platform::msgpack::Map details,
                                            bool progress);

// The ERROR reply for the request record `msg`: message_type, request_id, response_id (fresh),
// error_details {title, detail, instance}, arguments (the request's, or an empty map). Throws
// commands::MissingArgument when `msg` has no `request_id` or no `procedure`: such a request cannot be
// answered.
platform::msgpack::Value make_error_record(const platform::msgpack::Value& msg, const std::string& error);

}  // namespace lumora::run_agent
