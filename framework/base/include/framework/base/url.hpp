// WHATWG URL parsing, serialization and application/x-www-form-urlencoded helpers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

// A parsed URL as the WHATWG URL Standard defines it. A plain value: it lives on whichever thread
// holds it and may be copied freely; const members are safe to call from many threads at once.
//
// Input is UTF-8; invalid UTF-8 sequences are read as U+FFFD. Failures carry a short lower-case
// message meant for people ("relative URL without a base", "invalid port number", ...).
//
// Domain names go through UTS #46 (ICU, the same mapping the web view uses), with the options
// the URL Standard names. A domain that needs that mapping is refused when a label is longer
// than 126 code points or the name longer than 506: far past what DNS can carry, and it keeps a
// hostile host cheap.
class Url {
  public:
    // The basic URL parser: `input` resolved against `base` when it is relative.
    static std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

    // The whole serialized URL.
    const std::string& href() const { return href_; }
    // The scheme in lower case, without ":".
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // The serialized host (IPv6 in brackets, domains lower-cased); empty when there is none.
    const std::string& host() const;
    bool has_host() const { return host_.has_value(); }
    // The port when it is given and is not the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The port, else the scheme's default port, else none.
    std::optional<std::uint16_t> port_or_default() const;
    // The serialized path ("/a/b", or the opaque path as is).
    std::string path() const;
    // Without "?"/"#"; an empty query or fragment is an engaged empty string.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // The serialized origin, "null" for an opaque origin.
    std::string origin() const;
    bool has_opaque_path() const { return opaque_path_; }
    // True for http, https, ws, wss, ftp and file.
    bool is_special() const;

    // Replace the query (given without "?"; a leading "?" is kept as query text): tabs and
    // newlines are dropped and the text is percent-encoded as the parser would. An empty text
    // gives an empty query ("...?"); std::nullopt removes the query.
    void set_query(std::optional<std::string_view> query);
    // Replace the fragment (given without "#"), in the same way.
    void set_fragment(std::optional<std::string_view> fragment);

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  private:
    friend class UrlParser;

    // Only the parser makes URLs, so every Url holds a valid one.
    Url() = default;

    void serialize();
    void append_path(std::string& out) const;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_; // serialized; "" is the empty host
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::string opaque_;                // the path when opaque_path_
    std::vector<std::string> segments_; // the path otherwise
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string href_;
};

// The application/x-www-form-urlencoded serializer: "name=value" pairs joined by "&", space as
// "+", everything outside ASCII alphanumerics and "*-._" percent-encoded as UTF-8.
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs);

// The application/x-www-form-urlencoded parser: "+" is a space, percent escapes are decoded and
// invalid UTF-8 becomes U+FFFD. Empty sequences between "&" are skipped.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text);

// Decodes "%XX" escapes to bytes; anything else, including a malformed escape, is kept as is.
// The result may be any bytes.
std::string percent_decode(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD (as the WHATWG UTF-8 decoder does).
std::string utf8_lossy(std::string_view text);

} // namespace fw
