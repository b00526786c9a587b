// SHA-256 digests written as lower-case hex text.
#include <orvane_shell/bundle.hpp>

#include <framework/crypto/bytes.hpp>
#include <framework/crypto/digest.hpp>

namespace orvane_shell::bundle {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return fw::crypto::sha256_hex(bytes);
}

std::string sha256_hex(std::string_view bytes) {
    return fw::crypto::sha256_hex(fw::crypto::bytes_of(bytes));
}

} // namespace orvane_shell::bundle
