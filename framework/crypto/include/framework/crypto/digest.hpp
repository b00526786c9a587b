// Digests: SHA-256 (also as lower-case hex text) and BLAKE2b-512.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace fw::crypto {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
// The SHA-256 of `bytes`, each byte as two lower-case hex digits: 64 characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> bytes);

} // namespace fw::crypto
