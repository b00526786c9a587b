// Ed25519 verification through OpenSSL, with the key encoding check that OpenSSL leaves out.
#include <framework/crypto/ed25519.hpp>
#include <framework/crypto/holders.hpp>

namespace fw::crypto {

bool ed25519_canonical_key(std::span<const std::uint8_t, ED25519_KEY_BYTES> key) {
    // y is the low 255 bits, little-endian; the top bit is the sign of x.
    const bool sign = (key[31] & 0x80) != 0;
    bool high_all_ones = (key[31] & 0x7f) == 0x7f;
    for (std::size_t i = 1; i < 31 && high_all_ones; ++i)
        high_all_ones = key[i] == 0xff;
    if (high_all_ones && key[0] >= 0xed)
        return false; // y >= p
    if (!sign)
        return true;
    // x = 0 exactly when y = 1 or y = p - 1; such a point has no negative x to point at.
    bool upper_zero = (key[31] & 0x7f) == 0;
    for (std::size_t i = 1; i < 31 && upper_zero; ++i)
        upper_zero = key[i] == 0;
    const bool y_is_one = upper_zero && key[0] == 0x01;
    const bool y_is_minus_one = high_all_ones && key[0] == 0xec;
    return !(y_is_one || y_is_minus_one);
}

bool ed25519_verify(std::span<const std::uint8_t, ED25519_KEY_BYTES> key,
                    std::span<const std::uint8_t, ED25519_SIGNATURE_BYTES> signature,
                    std::span<const std::uint8_t> message) {
    // OpenSSL decodes a non-canonical key as the point it reduces to: refuse it first.
    if (!ed25519_canonical_key(key))
        return false;
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey)
        return false;
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

} // namespace fw::crypto
