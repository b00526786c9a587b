// Every encoding of an Ed25519 point of small order, shared by the tests of where keys are
// trusted: for such a key a forged signature verifies.
#pragma once

namespace crypto_test {

struct SmallOrderKey {
    const char* what;
    const char* hex; // the 32-byte key, little-endian
};

inline constexpr SmallOrderKey SMALL_ORDER_KEYS[] = {
    // The eight canonical encodings.
    {"identity (order 1)", "0100000000000000000000000000000000000000000000000000000000000000"},
    {"order 2 (y = p - 1)", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"order 4 (y = 0)", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"order 4 (y = 0, x negative)",
     "0000000000000000000000000000000000000000000000000000000000000080"},
    {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
    {"order 8, x negative", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"},
    {"order 8 (minus y)", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
    {"order 8 (minus y), x negative",
     "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
    // Non-canonical spellings of the same points.
    {"identity with the sign bit",
     "0100000000000000000000000000000000000000000000000000000000000080"},
    {"order 2 with the sign bit",
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"y = p (reads as 0)", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"y = p with the sign bit", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"y = p + 1 (reads as 1)", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"y = p + 1 with the sign bit",
     "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
};

} // namespace crypto_test
