#pragma once
#include <utility>

#include "lumora/asset_manager/client/http_errors.hpp"

namespace lumora::asset_manager {

// Raises the client's exception for an error answer: the class its problem type selects (or
// AssetManagerException) with the problem's detail as message. When the body is no readable problem,
// logs "Failed to deserialize exception" and raises AssetManagerException with the error's own text.
// The HTTP error is nested as the cause.
[[noreturn]] void translate_exception(const HTTPError& http_error);

// Rethrows the failure being handled as the client's own exception: no connection becomes
// ConnectionException "Failed to connect to {url}", any other time-out TimeoutException "Request timed
// out: {url}", an error answer goes through translate_exception; everything else passes unchanged.
[[noreturn]] void translate_current_exception();

// Runs `operation` with its failures translated by translate_current_exception.
template <class Operation>
decltype(auto) translate_exceptions(Operation&& operation) {
    try {
        return std::forward<Operation>(operation)();
    } catch (...) {
        translate_current_exception();
    }
}

}  // namespace lumora::asset_manager
