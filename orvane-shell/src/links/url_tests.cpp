// The pure URL tests of the link policy: own content and in-app paths.
#include <orvane_client/pkce.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/links.hpp>

#include <framework/core/access.hpp>

namespace orvane_shell::links {

namespace {
bool is_web(const fw::Url& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}
// A path that a page would read as naming another host ("//evil.example", "/%2F..." once
// decoded) is no place inside the program: the URL has no in-app path then.
std::optional<std::string> if_in_app(std::string path) {
    if (!orvane_client::pkce::in_app_path(path))
        return std::nullopt;
    return path;
}
} // namespace

bool in_app(const fw::Url& url) {
    const auto& scheme = url.scheme();
    if (scheme == "ipc" || scheme == "blob" || scheme == "data" || scheme == "about")
        return true;
    // Only the framework's own scheme serves our content: http and https on its host name
    // ("localhost") are other servers.
    return scheme == fw::OWN_SCHEME;
}

std::string path_for(const fw::Url& url, std::string_view path) {
    std::string out = starts_with(path, "/") ? std::string(path) : "/" + std::string(path);
    if (url.query())
        out += "?" + *url.query();
    return out;
}

std::optional<std::string> app_path(const fw::Url& url) {
    if (is_web(url) && url.has_host() && url.host() == api_host()) {
        const auto path = url.path();
        if (starts_with(path, "/v1/") || starts_with(path, "/files/"))
            return std::nullopt;
        return if_in_app(path_for(url, path));
    }
    if (url.scheme() == config::spec().scheme) {
        const auto& host = url.host();
        if (url.has_host() && host == "auth")
            return std::nullopt;
        if (!url.has_host() || host.empty() || host == "open")
            return if_in_app(path_for(url, url.path()));
        return if_in_app(path_for(url, "/" + host + url.path()));
    }
    return std::nullopt;
}

} // namespace orvane_shell::links
