// Requests, answers and the errors that callers make from an answer.
#include <framework/base/ascii.hpp>
#include <framework/http/http.hpp>

#include <algorithm>

namespace fw::http {
namespace {} // namespace

// Leaves the method at Request's default and only moves the URL in.
Request Request::get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

// Appends the Content-Type header, so a later header() call with the same name adds a second entry
// rather than replacing it.
Request Request::post_json(std::string url, std::string json_text) {
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(json_text);
    request.headers.emplace_back("Content-Type", "application/json");
    return request;
}

// Appends even when the name already exists, keeping duplicates in order; returning *this lets
// calls chain.
Request& Request::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Names match ignoring ASCII case and the first match wins; the view points into headers, so it
// lives only as long as this Response.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii::iequals(key, name))
            return value;
    return std::nullopt;
}

std::expected<void, Error> error_for_status(const Response& response) {
    // Only statuses 400 through 599 fail: 302 or 600 return success.
    if (response.status < 400 || response.status > 599)
        return {};
    // For example, 404 gives "HTTP status client error (404) for " followed by the URL.
    std::string_view side = response.status < 500 ? "client error" : "server error";
    return std::unexpected(Error{Error::Kind::Status, response.status,
                                 "HTTP status " + std::string(side) + " (" +
                                     std::to_string(response.status) + ") for " + response.url});
}

// The error keeps the response's status beside the message.
Error decode_error(const Response& response, std::string_view detail) {
    return Error{Error::Kind::Decode, response.status,
                 "error decoding the answer from " + response.url + ": " + std::string(detail)};
}

} // namespace fw::http
