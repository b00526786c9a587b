// Serialization, accessors and the query and fragment setters of fw::Url.
#include "url_internal.hpp"

#include <framework/base/url.hpp>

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

const std::string& Url::host() const {
    // A function-local static gives a lasting empty string to return by reference when host_ is
    // unset, so callers never get a dangling reference.
    static const std::string none;
    return host_ ? *host_ : none;
}

bool Url::is_special() const {
    return is_special_scheme(scheme_);
}

std::optional<std::uint16_t> Url::port_or_default() const {
    // A stored port wins; otherwise only http, ws, https, wss and ftp have a default, so a file
    // URL with no port yields nullopt.
    return port_ ? port_ : special_default_port(scheme_);
}

std::string Url::path() const {
    if (opaque_path_) {
        return opaque_;
    }
    std::string out;
    append_path(out);
    return out;
}

// An opaque path is written as stored; a hierarchical one is each segment preceded by '/', so
// segments {"a", ""} give "/a/" and no segments give nothing.
void Url::append_path(std::string& out) const {
    if (opaque_path_) {
        out += opaque_;
        return;
    }
    for (const auto& segment : segments_) {
        out.push_back('/');
        out += segment;
    }
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL carries the origin of the http(s) URL in its path.
        auto inner = Url::parse(path());
        // An inner URL that fails to parse, or has any scheme other than http or https, gives the
        // opaque origin "null".
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp") {
        std::string out = scheme_ + "://" + host();
        // Only a stored port is written here; port_or_default is not consulted.
        if (port_) {
            out += ":" + std::to_string(*port_);
        }
        return out;
    }
    return "null";
}

void Url::serialize() {
    // The 16 extra bytes cover the fixed separators and up to five port digits, and each segment
    // adds one for its '/', so out should not need to grow while appending.
    std::size_t size = scheme_.size() + username_.size() + password_.size() + opaque_.size() + 16;
    size += host_ ? host_->size() : 0;
    size += query_ ? query_->size() : 0;
    size += fragment_ ? fragment_->size() : 0;
    for (const auto& segment : segments_) {
        size += segment.size() + 1;
    }
    std::string out;
    out.reserve(size);
    out += scheme_;
    out.push_back(':');
    if (host_) {
        out += "//";
        // Userinfo appears only when a username or password is set; an empty username with a
        // password gives "//:pw@host".
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out.push_back(':');
                out += password_;
            }
            out.push_back('@');
        }
        out += *host_;
        if (port_) {
            out.push_back(':');
            out += std::to_string(*port_);
        }
    } else if (!opaque_path_ && segments_.size() > 1 && segments_.front().empty()) {
        // Keeps "//" at the start of a path from reading back as a host.
        out += "/.";
    }
    append_path(out);
    if (query_) {
        out.push_back('?');
        out += *query_;
    }
    if (fragment_) {
        out.push_back('#');
        out += *fragment_;
    }
    // href_ is rebuilt whole from the parts, so every setter must call serialize() after changing
    // a part to keep it in step.
    href_ = std::move(out);
}

void Url::set_query(std::optional<std::string_view> query) {
    // nullopt removes the query and its '?', while an empty view keeps a bare '?' in the
    // serialization.
    if (!query) {
        query_.reset();
    } else {
        std::string storage;
        std::string encoded;
        // Tabs and newlines are dropped and invalid UTF-8 replaced before encoding; special
        // schemes additionally encode the apostrophe.
        percent_encode_append(encoded, clean_url_text(*query, storage),
                              is_special() ? EncodeSet::special_query : EncodeSet::query);
        query_ = std::move(encoded);
    }
    serialize();
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
    if (!fragment) {
        fragment_.reset();
    } else {
        std::string storage;
        std::string encoded;
        // Fragments use their own set, which, unlike the query set, encodes '`' but leaves '#'
        // alone.
        percent_encode_append(encoded, clean_url_text(*fragment, storage), EncodeSet::fragment);
        fragment_ = std::move(encoded);
    }
    serialize();
}

} // namespace fw
