/*
 * Turns an HTTP status number into its reason phrase and a one-line description, for code that has
 * only the number from a response. The data sits in one constant map, which is built the first
 * time a lookup runs and is then shared by later lookups. A lookup copies the matching entry into
 * an HttpStatus that owns its strings, so the caller's result does not depend on the map. A number
 * without an entry is an ordinary outcome, reported as an empty optional and not as an exception.
 */
#include "lumora/iam/auth/client/http_status.hpp"

#include <map>

namespace lumora::iam {
namespace {

// The map lives inside a function, so it is built on the first call and not at program start. Code
// that runs during the initialisation of other globals can therefore already look up a status. The
// language guarantees that threads racing on the first call build it only once, and since it is
// const afterwards, lookups need no lock.
const std::map<int, std::pair<const char*, const char*>>& table() {
    // The values are pointers to string literals, which live as long as the program, so the map
    // stores no text of its own; a pointer to a temporary string here would dangle. Keys must be
    // unique: a second entry with the same number would compile, but the map would keep only one
    // of the two. The ranges have gaps, for instance 306, 427 and 509, and a lookup of such a
    // number finds nothing.
    static const std::map<int, std::pair<const char*, const char*>> statuses = {
        {100, {"Continue", "Request received, please continue"}},
        {101, {"Switching Protocols", "Switching to new protocol; obey Upgrade header"}},
        {102, {"Processing", "Server has received and is processing the request"}},
        {103, {"Early Hints", "Headers sent to prepare for the response"}},
        {200, {"OK", "Request fulfilled, document follows"}},
        {201, {"Created", "Document created, URL follows"}},
        {202, {"Accepted", "Request accepted, processing continues off-line"}},
        {203, {"Non-Authoritative Information", "Request fulfilled from cache"}},
        {204, {"No Content", "Request fulfilled, nothing follows"}},
        {205, {"Reset Content", "Clear input form for further input"}},
        {206, {"Partial Content", "Partial content follows"}},
        {207, {"Multi-Status", "Status of several resources follows"}},
        {208, {"Already Reported", "Members already reported in an earlier part of the answer"}},
        {226, {"IM Used", "Request fulfilled with instance manipulations applied"}},
        {300, {"Multiple Choices", "Object has several resources -- see URI list"}},
        {301, {"Moved Permanently", "Object moved permanently -- see URI list"}},
        {302, {"Found", "Object moved temporarily -- see URI list"}},
        {303, {"See Other", "Object moved -- see Method and URL list"}},
        {304, {"Not Modified", "Document has not changed since given time"}},
        {305, {"Use Proxy", "You must use proxy specified in Location to access this resource"}},
        {307, {"Temporary Redirect", "Object moved temporarily -- see URI list"}},
        {308, {"Permanent Redirect", "Object moved permanently -- see URI list"}},
        {400, {"Bad Request", "Bad request syntax or unsupported method"}},
        {401, {"Unauthorized", "No permission -- see authorization schemes"}},
        {402, {"Payment Required", "No payment -- see charging schemes"}},
        {403, {"Forbidden", "Request forbidden -- authorization will not help"}},
        {404, {"Not Found", "Nothing matches the given URI"}},
        {405, {"Method Not Allowed", "Specified method is invalid for this resource"}},
        {406, {"Not Acceptable", "URI not available in preferred format"}},
        {407, {"Proxy Authentication Required", "You must authenticate with this proxy before proceeding"}},
        {408, {"Request Timeout", "Request timed out; try again later"}},
        {409, {"Conflict", "Request conflict"}},
        {410, {"Gone", "URI no longer exists and has been permanently removed"}},
        {411, {"Length Required", "Client must specify Content-Length"}},
        {412, {"Precondition Failed", "Precondition in headers is false"}},
        {413, {"Request Entity Too Large", "Entity is too large"}},
        {414, {"Request-URI Too Long", "URI is too long"}},
        {415, {"Unsupported Media Type", "Entity body in unsupported format"}},
        {416, {"Requested Range Not Satisfiable", "Cannot satisfy request range"}},
        {417, {"Expectation Failed", "Expect condition could not be satisfied"}},
        {418, {"I'm a Teapot", "Server refuses to brew coffee because it is a teapot"}},
        {421, {"Misdirected Request", "Server is not able to produce a response"}},
        {422, {"Unprocessable Entity", "The request was well-formed but its content could not be processed"}},
        {423, {"Locked", "The resource is locked"}},
        {424, {"Failed Dependency", "A request this one depends on failed"}},
        {425, {"Too Early", "The server is unwilling to risk processing a request that might be replayed"}},
        {426, {"Upgrade Required", "The client should switch to a different protocol"}},
        {428, {"Precondition Required", "The origin server requires the request to be conditional"}},
        {429,
         {"Too Many Requests", "The user has sent too many requests in a given amount of time (\"rate limiting\")"}},
        {431,
         {"Request Header Fields Too Large",
          "The server is unwilling to process the request because its header fields are too large"}},
        {451,
         {"Unavailable For Legal Reasons",
          "The server is denying access to the resource as a consequence of a legal demand"}},
        {500, {"Internal Server Error", "Server got itself in trouble"}},
        {501, {"Not Implemented", "Server does not support this operation"}},
        {502, {"Bad Gateway", "Invalid responses from another server/proxy"}},
        {503, {"Service Unavailable", "The server cannot process the request due to a high load"}},
        {504, {"Gateway Timeout", "The gateway server did not receive a timely response"}},
        {505, {"HTTP Version Not Supported", "Cannot fulfill request"}},
        {506, {"Variant Also Negotiates", "Server has an internal configuration error"}},
        {507, {"Insufficient Storage", "Server is not able to store the representation"}},
        {508, {"Loop Detected", "Server encountered an infinite loop while processing a request"}},
        {510, {"Not Extended", "Request does not meet the resource access policy"}},
        {511, {"Network Authentication Required", "The client needs to authenticate to gain network access"}},
    };
    // Returning a reference is valid because the static map outlives the call; it also spares each
    // lookup a copy of the whole map.
    return statuses;
}

}  // namespace

// Matches the exact number and never falls back to the general class of a status: 200 is found,
// but 299 is not, although it also lies in the success range. Zero and negative numbers are
// accepted as input and simply not found. A server may answer with a number that is not listed
// here, so callers have to check the optional before reading it.
std::optional<HttpStatus> standard_status(int value) {
    // The lookup uses find because the map is const: operator[] would not compile, as it inserts
    // missing keys, and at would throw for them.
    auto it = table().find(value);
    if (it == table().end()) return std::nullopt;
    // The literals are copied into std::string members here. For 404 the result is value 404,
    // phrase "Not Found" and description "Nothing matches the given URI".
    return HttpStatus{value, it->second.first, it->second.second};
}

}  // namespace lumora::iam
