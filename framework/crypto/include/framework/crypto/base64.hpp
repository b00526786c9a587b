// Strict base64 in the two forms this program reads and writes.
#pragma once

#include <framework/base/bytes.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fw::crypto {

enum class Base64 {
    standard, // "+" and "/", padded with "=" (the padding is required when decoding)
    url_safe, // "-" and "_", without padding (RFC 4648 base64url)
};

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 form = Base64::standard);

// The bytes of `text` when all of it is base64 of that form: no white space, no other
// characters, no bits left over in the last character, padding exactly as the form says;
// nullopt otherwise.
std::optional<Bytes> base64_decode(std::string_view text, Base64 form = Base64::standard);

} // namespace fw::crypto
