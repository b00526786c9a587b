// Strict base64 through libsodium (OpenSSL's decoder is lax about padding and stray bits).
#include <framework/crypto/base64.hpp>
#include <framework/crypto/sodium.hpp>

#include <sodium.h>

namespace fw::crypto {
namespace {

int variant_of(Base64 form) {
    return form == Base64::standard ? sodium_base64_VARIANT_ORIGINAL
                                    : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 form) {
    const int variant = variant_of(form);
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1); // the encoder's terminating NUL
    return out;
}

std::optional<Bytes> base64_decode(std::string_view text, Base64 form) {
    if (!sodium_ready())
        return std::nullopt;
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // A null end pointer makes the decoder refuse anything it does not consume; with one it
    // stops at the first character it cannot use and still succeeds.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, variant_of(form)) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

} // namespace fw::crypto
