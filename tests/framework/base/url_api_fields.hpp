// The parts of a URL as the URL Standard's API (and Node's URL object) names and prints them,
// for comparing our parser with the standard's test data and with Node.
#pragma once

#include <framework/base/json.hpp>
#include <framework/base/url.hpp>

#include <string>

namespace url_test {

inline fw::Json api_fields(const fw::Url& url) {
    const std::string port = url.port() ? std::to_string(*url.port()) : "";
    const auto& query = url.query();
    const auto& fragment = url.fragment();
    return {
        {"href", url.href()},
        {"origin", url.origin()},
        {"protocol", url.scheme() + ":"},
        {"username", url.username()},
        {"password", url.password()},
        {"host", url.host() + (port.empty() ? "" : ":" + port)},
        {"hostname", url.host()},
        {"port", port},
        {"pathname", url.path()},
        {"search", query && !query->empty() ? "?" + *query : ""},
        {"hash", fragment && !fragment->empty() ? "#" + *fragment : ""},
    };
}

} // namespace url_test
