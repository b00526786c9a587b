// Building blocks of the URL parser shared by its source files (not part of the public API).
#pragma once

#include <framework/base/ascii.hpp>
#include <framework/base/detail/url_idna.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace fw::url_internal {

// Percent-encode sets of the URL Standard. Every set also holds C0 controls and bytes above 0x7E.
enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends `text` to `out`, percent-encoding the bytes that are in `set` (upper-case hex);
// `space_as_plus` writes a space as "+" instead, for the sets that hold the space.
void percent_encode_append(std::string& out, std::string_view text, EncodeSet set,
                           bool space_as_plus = false);

// The text a URL part is read from: invalid UTF-8 replaced first (so that a dropped tab cannot
// join the halves of a broken sequence), then ASCII tabs and newlines dropped. Returns `text`
// itself when it needs neither, else a view of `storage`, which holds the cleaned copy.
std::string_view clean_url_text(std::string_view text, std::string& storage);

inline bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::uint16_t> special_default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Hosts. The parser returns the serialized form directly: "[v6]" for IPv6, dotted decimal for
// IPv4, the ASCII domain, or the percent-encoded opaque host.
std::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque);

// Each failure message of the parser, so that all files speak alike.
namespace message {
inline constexpr std::string_view NO_BASE = "relative URL without a base";
inline constexpr std::string_view OPAQUE_BASE = "relative URL with a base that cannot hold one";
inline constexpr std::string_view EMPTY_HOST = "empty host";
inline constexpr std::string_view BAD_PORT = "invalid port number";
inline constexpr std::string_view BAD_IPV4 = "invalid IPv4 address";
inline constexpr std::string_view BAD_IPV6 = "invalid IPv6 address";
inline constexpr std::string_view BAD_DOMAIN_CHAR = "invalid domain character";
inline constexpr std::string_view BAD_HOST_CHAR = "invalid host character";
inline constexpr std::string_view BAD_IDN = "invalid international domain name";
} // namespace message

// IPv4 and IPv6 parts of host parsing, exposed for the host parser.
bool ends_in_a_number(std::string_view domain);
std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

// Domain to ASCII: ASCII lower-casing for an ASCII name, else UTS #46 through ICU with
// the URL Standard's options. `domain` is valid UTF-8.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

} // namespace fw::url_internal
