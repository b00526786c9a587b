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

bool ed25519_small_order_key(std::span<const std::uint8_t, ED25519_KEY_BYTES> key) {
    // The y coordinates (little-endian, sign bit cleared) of every small-order point, and the
    // non-canonical y = p and y = p + 1 that reduce to 0 and 1. Either sign of x is covered.
    static constexpr std::uint8_t SMALL_ORDER_Y[][ED25519_KEY_BYTES] = {
        // y = 0: order 4
        {0},
        // y = 1: the identity
        {0x01},
        // y = p - 1: order 2
        {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        // order 8
        {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
         0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
         0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
        // order 8: minus the one above
        {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
         0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
         0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
        // y = p, read as 0
        {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        // y = p + 1, read as 1
        {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    };
    for (const auto& y : SMALL_ORDER_Y) {
        bool same = (key[31] & 0x7f) == y[31];
        for (std::size_t i = 0; i < 31 && same; ++i)
            same = key[i] == y[i];
        if (same)
            return true;
    }
    return false;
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
