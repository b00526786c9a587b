// Ed25519 signature verification: the plain check of RFC 8032 with its key encoding rule.
#pragma once

#include <cstdint>
#include <span>

namespace fw::crypto {

inline constexpr std::size_t ED25519_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

// Whether `key` is a canonical encoding of a point: y below p = 2^255 - 19, and no sign bit
// when x is 0. Whether the point is on the curve is left to the verification.
bool ed25519_canonical_key(std::span<const std::uint8_t, ED25519_KEY_BYTES> key);

// Whether `key` encodes a point of small order (1, 2, 4 or 8), canonically or not: the
// identity, the point of order 2, the two of order 4 and the four of order 8, and the
// encodings with y at or above p that reduce to them. For such a key a forged signature
// verifies, so a key that is to be trusted must not be one; `ed25519_verify` accepts them.
bool ed25519_small_order_key(std::span<const std::uint8_t, ED25519_KEY_BYTES> key);

// Whether `signature` holds for `message` under `key` by the plain verification of RFC 8032:
// a key that is not canonical or not a point, and an S not below the group order, are refused;
// small-order keys and R points are accepted (the stricter check that refuses them is not this
// one). Any thread.
bool ed25519_verify(std::span<const std::uint8_t, ED25519_KEY_BYTES> key,
                    std::span<const std::uint8_t, ED25519_SIGNATURE_BYTES> signature,
                    std::span<const std::uint8_t> message);

} // namespace fw::crypto
