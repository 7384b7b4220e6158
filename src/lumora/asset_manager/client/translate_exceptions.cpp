/*
 * Turns failed HTTP calls into the client's exception classes, with the original failure nested as
 * the cause. translate_current_exception sorts the exception in flight by type and passes error
 * answers to translate_exception, which parses the body as a Problem and looks up its type in a
 * table of raising functions. A cause can be nested only while a handler is active, so the
 * translated exceptions are thrown from inside catch blocks.
 */
#include "lumora/asset_manager/client/translate_exceptions.hpp"

#include <exception>
#include <functional>
#include <map>
#include <string_view>

#include "lumora/asset_manager/client/problem.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/service_logger.hpp"
#include "lumora/iam/auth/iam_exception.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::asset_manager {
namespace {

using Raise = std::function<void(const std::string&)>;

template <class Exception>
Raise raise_nested() {
    // throw_with_nested captures the exception being handled when the function is called, not when
    // the table is built, so the call has to come from within a catch block.
    return [](const std::string& message) { std::throw_with_nested(Exception(message)); };
}

const std::map<std::string_view, Raise>& problem_types() {
    // Built once, on the first call. The keys are views, so the text behind them must outlive the
    // table.
    static const std::map<std::string_view, Raise> types = {
        {"error/version/not_latest", raise_nested<VersionIsNotLatestException>()},
        {"error/version/not_found", raise_nested<VersionDoesNotExistException>()},
        {"error/lock/not_found", raise_nested<AssetLockDoesNotExistException>()},
        {"error/asset/not_found", raise_nested<AssetDoesNotExistException>()},
        {"error/asset/already_exists", raise_nested<AssetAlreadyExistsException>()},
        {"error/version/already_exists", raise_nested<VersionAlreadyExistsException>()},
        {"error/asset/lock_required", raise_nested<AssetLockRequiredException>()},
        {"error/asset/locked", raise_nested<AssetLockedException>()},
        {lumora::iam::ERROR_AUTHORIZATION, raise_nested<AuthorizationException>()},
        {"error/illegal_tar", raise_nested<IllegalTarException>()},
        {"error/illegal_dependency", raise_nested<IllegalDependencyException>()},
        {"error/asset/archived", raise_nested<AssetArchivedException>()},
        {"error/asset_type/not_found", raise_nested<AssetTypeDoesNotExistException>()},
        {"error/asset_dependency/not_found", raise_nested<AssetDependencyDoesNotExistException>()},
        {"error/version_dependency/not_found", raise_nested<VersionDependencyDoesNotExistException>()},
        {"error/invalid_uuid", raise_nested<InvalidUUIDException>()},
    };
    return types;
}

std::optional<Problem> read_problem(const HTTPError& http_error) {
    // Parsing failures end here, so a malformed body cannot take the place of the HTTP error being
    // translated.
    try {
        return Problem::from_json(Json::parse(http_error.response().body));
    } catch (const std::exception&) {
        platform::log::log_exception(*service_logger(), spdlog::level::err, "Failed to deserialize exception");
        return std::nullopt;
    }
}

}  // namespace

void translate_exception(const HTTPError& http_error) {
    const std::optional<Problem> problem = read_problem(http_error);
    // Raised from inside a handler of the HTTP error, so that it becomes the nested cause.
    try {
        throw http_error;
    } catch (const HTTPError&) {
        if (!problem) std::throw_with_nested(AssetManagerException(http_error.what()));
        const auto found = problem_types().find(problem->type_.value_or(""));
        // The raising function does not return: "error/asset/locked" leaves here as
        // AssetLockedException, and the next line is reached only for types that the table lacks.
        if (found != problem_types().end()) found->second(problem->detail);
        std::throw_with_nested(AssetManagerException(problem->detail));
    }
}

void translate_current_exception() {
    try {
        // A bare throw needs an exception in flight; called outside a handler, it ends the program
        // through std::terminate.
        throw;
    } catch (const AssetManagerException&) {
        // Already translated, so nested uses of translate_exceptions do not wrap it a second time.
        throw;
    } catch (const HTTPError& error) {
        translate_exception(error);
    } catch (const platform::http::TimeoutError& error) {
        if (error.before_connection()) {
            std::throw_with_nested(ConnectionException("Failed to connect to " + failed_request_url(error)));
        }
        std::throw_with_nested(TimeoutException("Request timed out: " + failed_request_url(error)));
    } catch (const platform::http::ConnectionError& error) {
        std::throw_with_nested(ConnectionException("Failed to connect to " + failed_request_url(error)));
    }
}

}  // namespace lumora::asset_manager
