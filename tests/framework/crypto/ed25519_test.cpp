// Ed25519 verification at the edges of RFC 8032: its test vectors, non-canonical keys and S
// values, and the small-order points that the plain check accepts. The web-bundle check and the
// minisign verifier both go through this one function.
#include <framework/crypto/bytes.hpp>
#include <framework/crypto/ed25519.hpp>

#include <crypto/rfc8032.hpp>
#include <crypto/small_order.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

namespace crypto = fw::crypto;
using crypto_test::from_hex;
using crypto_test::RFC_VECTORS;

// The identity point (x = 0, y = 1) and its encoding with the sign bit set.
const std::string IDENTITY = "01" + std::string(62, '0');
const std::string IDENTITY_SIGNED = "01" + std::string(60, '0') + "80";
// The point of order two (x = 0, y = p - 1), and with the sign bit set.
const std::string MINUS_ONE = "ec" + std::string(60, 'f') + "7f";
const std::string MINUS_ONE_SIGNED = "ec" + std::string(62, 'f');
// y = p and y = p + 1: the encodings of 0 and 1 plus p.
const std::string Y_P = "ed" + std::string(60, 'f') + "7f";
const std::string Y_P_PLUS_ONE = "ee" + std::string(60, 'f') + "7f";
// y = 2 has no x on the curve.
const std::string NOT_ON_CURVE = "02" + std::string(62, '0');
// The group order L, little-endian.
const std::string ORDER = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
// R = identity with S = 0, and with S = L: [S]B is the identity either way, so for a key whose
// [k]A is the identity the equation holds; only S = 0 is a canonical S.
const std::string IDENTITY_ZERO = IDENTITY + std::string(64, '0');
const std::string IDENTITY_ORDER = IDENTITY + ORDER;
// RFC 8032 test 1 with L added to S: the same equation, a second spelling of the signature.
const std::string TEST1_S_PLUS_ORDER =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901554c8c7872aa064e049dbb3013fbf2"
    "9380d25bf5f0595bbe24655141438e7a101b";

struct Case {
    const char* name;
    std::string key;     // hex
    std::string message; // the bytes themselves
    std::string signature;
    bool accepted;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const auto& v : RFC_VECTORS) {
        all.push_back({"RFC 8032 vector", v.public_key, from_hex(v.message), v.signature, true});
        all.push_back({"RFC 8032 vector, other message", v.public_key, from_hex(v.message) + "x",
                       v.signature, false});
    }
    const auto& test1 = RFC_VECTORS[0];
    all.push_back({"S not below L", test1.public_key, "", TEST1_S_PLUS_ORDER, false});
    all.push_back({"identity key, S = 0 (small order: plain RFC 8032 accepts)", IDENTITY,
                   "any message", IDENTITY_ZERO, true});
    all.push_back({"identity key, S = L", IDENTITY, "any message", IDENTITY_ORDER, false});
    // [k]A is the identity for an even k only: this message gives one, "m" an odd one.
    all.push_back({"order-two key, even k (small order: accepted)", MINUS_ONE, "message 2",
                   IDENTITY_ZERO, true});
    all.push_back({"order-two key, odd k", MINUS_ONE, "m", IDENTITY_ZERO, false});
    all.push_back(
        {"x = 0 with the sign bit (y = 1)", IDENTITY_SIGNED, "any message", IDENTITY_ZERO, false});
    all.push_back({"x = 0 with the sign bit (y = p - 1)", MINUS_ONE_SIGNED, "message 2",
                   IDENTITY_ZERO, false});
    all.push_back({"y = p", Y_P, "any message", IDENTITY_ZERO, false});
    all.push_back(
        {"y = p + 1 (the identity again)", Y_P_PLUS_ONE, "any message", IDENTITY_ZERO, false});
    all.push_back({"not a point", NOT_ON_CURVE, "m", IDENTITY_ZERO, false});
    return all;
}

TEST(Ed25519, EdgeKeysAndSignatures) {
    for (const auto& c : cases()) {
        const std::string key = from_hex(c.key);
        const std::string signature = from_hex(c.signature);
        ASSERT_EQ(key.size(), crypto::ED25519_KEY_BYTES) << c.name;
        ASSERT_EQ(signature.size(), crypto::ED25519_SIGNATURE_BYTES) << c.name;
        EXPECT_EQ(crypto::ed25519_verify(
                      crypto::bytes_of(key).first<crypto::ED25519_KEY_BYTES>(),
                      crypto::bytes_of(signature).first<crypto::ED25519_SIGNATURE_BYTES>(),
                      crypto::bytes_of(c.message)),
                  c.accepted)
            << c.name;
    }
}

TEST(Ed25519, CanonicalKeyRule) {
    for (const auto& [hex, canonical] : {std::pair{IDENTITY, true},
                                         {MINUS_ONE, true},
                                         {NOT_ON_CURVE, true},
                                         {std::string(RFC_VECTORS[0].public_key), true},
                                         {IDENTITY_SIGNED, false},
                                         {MINUS_ONE_SIGNED, false},
                                         {Y_P, false},
                                         {Y_P_PLUS_ONE, false},
                                         {std::string(64, 'f'), false}}) {
        const std::string key = from_hex(hex);
        EXPECT_EQ(
            crypto::ed25519_canonical_key(crypto::bytes_of(key).first<crypto::ED25519_KEY_BYTES>()),
            canonical)
            << hex;
    }
}

TEST(Ed25519, SmallOrderKeysAreKnownInEverySpelling) {
    auto is_small = [](const std::string& hex) {
        const std::string key = from_hex(hex);
        return crypto::ed25519_small_order_key(
            std::span<const std::uint8_t, crypto::ED25519_KEY_BYTES>(
                reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    };
    for (const auto& key : crypto_test::SMALL_ORDER_KEYS)
        EXPECT_TRUE(is_small(key.hex)) << key.what;
    for (const auto& v : RFC_VECTORS)
        EXPECT_FALSE(is_small(v.public_key)) << v.public_key;
    // Neighbours of the small-order encodings are not small-order.
    EXPECT_FALSE(is_small("02" + std::string(62, '0')));
    EXPECT_FALSE(is_small("efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
    EXPECT_FALSE(is_small("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc06"));
}

} // namespace
