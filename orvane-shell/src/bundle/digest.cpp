// SHA-256 digests written as lower-case hex text.
#include <array>
#include <framework/ascii.hpp>
#include <openssl/evp.h>
#include <orvane_shell/bundle.hpp>

namespace orvane_shell::bundle {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return fw::ascii::hex_lower(std::span<const std::uint8_t>(digest.data(), length));
}

std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace orvane_shell::bundle
