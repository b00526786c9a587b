// SHA-256 through OpenSSL, BLAKE2b through libsodium.
#include <framework/base/ascii.hpp>
#include <framework/crypto/digest.hpp>
#include <framework/crypto/sodium.hpp>

#include <openssl/evp.h>
#include <sodium.h>

namespace fw::crypto {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // SHA-256 always fills 32 bytes, so the length EVP_Digest reports is not needed.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    // Each of the 32 bytes becomes two hex digits.
    return ascii::hex_lower(sha256(bytes));
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> bytes) {
    // Starts libsodium before hashing; its result is not consulted.
    sodium_ready();
    std::array<std::uint8_t, 64> digest{};
    // A null key of length 0 gives the unkeyed BLAKE2b, with the output length set to 64 bytes.
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    return digest;
}

} // namespace fw::crypto
