// Serialization, accessors and the query and fragment setters of fw::Url.
#include "url_internal.hpp"

#include <framework/url.hpp>

namespace fw {

using namespace url_internal;

namespace url_internal {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> special_default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

} // namespace url_internal

namespace {

// Drops ASCII tabs and newlines, as the parser does with all of its input.
std::string without_tabs_and_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

const std::string& Url::host() const {
    static const std::string none;
    return host_ ? *host_ : none;
}

bool Url::is_special() const {
    return is_special_scheme(scheme_);
}

std::optional<std::uint16_t> Url::port_or_default() const {
    return port_ ? port_ : special_default_port(scheme_);
}

std::string Url::path() const {
    if (opaque_path_) {
        return opaque_;
    }
    std::string out;
    for (const auto& segment : segments_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL carries the origin of the http(s) URL in its path.
        auto inner = Url::parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp") {
        std::string out = scheme_ + "://" + host();
        if (port_) {
            out += ":" + std::to_string(*port_);
        }
        return out;
    }
    return "null";
}

void Url::serialize() {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out += ":" + password_;
            }
            out += "@";
        }
        out += *host_;
        if (port_) {
            out += ":" + std::to_string(*port_);
        }
    } else if (!opaque_path_ && segments_.size() > 1 && segments_.front().empty()) {
        // Keeps "//" at the start of a path from reading back as a host.
        out += "/.";
    }
    out += path();
    if (query_) {
        out += "?" + *query_;
    }
    if (fragment_) {
        out += "#" + *fragment_;
    }
    href_ = std::move(out);
}

// Without a query or fragment, trailing spaces of an opaque path would be trimmed away when the
// URL is read back, so they are removed at once.
void Url::strip_opaque_path_trailing_spaces() {
    if (!opaque_path_ || query_ || fragment_) {
        return;
    }
    while (!opaque_.empty() && opaque_.back() == ' ') {
        opaque_.pop_back();
    }
}

void Url::set_query(std::optional<std::string_view> query) {
    if (!query) {
        query_.reset();
        strip_opaque_path_trailing_spaces();
    } else {
        std::string encoded;
        percent_encode_append(encoded, utf8_lossy(without_tabs_and_newlines(*query)),
                              is_special() ? EncodeSet::special_query : EncodeSet::query);
        query_ = std::move(encoded);
    }
    serialize();
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
    if (!fragment) {
        fragment_.reset();
        strip_opaque_path_trailing_spaces();
    } else {
        std::string encoded;
        percent_encode_append(encoded, utf8_lossy(without_tabs_and_newlines(*fragment)),
                              EncodeSet::fragment);
        fragment_ = std::move(encoded);
    }
    serialize();
}

} // namespace fw
