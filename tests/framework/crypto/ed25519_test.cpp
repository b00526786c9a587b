// Ed25519 verification at the edges of RFC 8032: its test vectors, non-canonical keys and S
// values, and the small-order points that the plain check accepts. The web-bundle check and the
// minisign verifier both go through this one function.
#include <framework/crypto/bytes.hpp>
#include <framework/crypto/ed25519.hpp>

#include <crypto/rfc8032.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

namespace crypto = fw::crypto;
using crypto_test::from_hex;
using crypto_test::rfc_vectors;

// The identity point (x = 0, y = 1) and its encoding with the sign bit set.
const std::string identity = "01" + std::string(62, '0');
const std::string identity_signed = "01" + std::string(60, '0') + "80";
// The point of order two (x = 0, y = p - 1), and with the sign bit set.
const std::string minus_one = "ec" + std::string(60, 'f') + "7f";
const std::string minus_one_signed = "ec" + std::string(62, 'f');
// y = p and y = p + 1: the encodings of 0 and 1 plus p.
const std::string y_p = "ed" + std::string(60, 'f') + "7f";
const std::string y_p_plus_one = "ee" + std::string(60, 'f') + "7f";
// y = 2 has no x on the curve.
const std::string not_on_curve = "02" + std::string(62, '0');
// The group order L, little-endian.
const std::string order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
// R = identity with S = 0, and with S = L: [S]B is the identity either way, so for a key whose
// [k]A is the identity the equation holds; only S = 0 is a canonical S.
const std::string identity_zero = identity + std::string(64, '0');
const std::string identity_order = identity + order;
// RFC 8032 test 1 with L added to S: the same equation, a second spelling of the signature.
const std::string test1_s_plus_order =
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
    for (const auto& v : rfc_vectors) {
        all.push_back({"RFC 8032 vector", v.public_key, from_hex(v.message), v.signature, true});
        all.push_back({"RFC 8032 vector, other message", v.public_key, from_hex(v.message) + "x",
                       v.signature, false});
    }
    const auto& test1 = rfc_vectors[0];
    all.push_back({"S not below L", test1.public_key, "", test1_s_plus_order, false});
    all.push_back({"identity key, S = 0 (small order: plain RFC 8032 accepts)", identity,
                   "any message", identity_zero, true});
    all.push_back({"identity key, S = L", identity, "any message", identity_order, false});
    // [k]A is the identity for an even k only: this message gives one, "m" an odd one.
    all.push_back({"order-two key, even k (small order: accepted)", minus_one, "message 2",
                   identity_zero, true});
    all.push_back({"order-two key, odd k", minus_one, "m", identity_zero, false});
    all.push_back(
        {"x = 0 with the sign bit (y = 1)", identity_signed, "any message", identity_zero, false});
    all.push_back({"x = 0 with the sign bit (y = p - 1)", minus_one_signed, "message 2",
                   identity_zero, false});
    all.push_back({"y = p", y_p, "any message", identity_zero, false});
    all.push_back(
        {"y = p + 1 (the identity again)", y_p_plus_one, "any message", identity_zero, false});
    all.push_back({"not a point", not_on_curve, "m", identity_zero, false});
    return all;
}

TEST(Ed25519, EdgeKeysAndSignatures) {
    for (const auto& c : cases()) {
        const std::string key = from_hex(c.key);
        const std::string signature = from_hex(c.signature);
        ASSERT_EQ(key.size(), crypto::ed25519_key_bytes) << c.name;
        ASSERT_EQ(signature.size(), crypto::ed25519_signature_bytes) << c.name;
        EXPECT_EQ(crypto::ed25519_verify(
                      crypto::bytes_of(key).first<crypto::ed25519_key_bytes>(),
                      crypto::bytes_of(signature).first<crypto::ed25519_signature_bytes>(),
                      crypto::bytes_of(c.message)),
                  c.accepted)
            << c.name;
    }
}

TEST(Ed25519, CanonicalKeyRule) {
    for (const auto& [hex, canonical] : {std::pair{identity, true},
                                         {minus_one, true},
                                         {not_on_curve, true},
                                         {std::string(rfc_vectors[0].public_key), true},
                                         {identity_signed, false},
                                         {minus_one_signed, false},
                                         {y_p, false},
                                         {y_p_plus_one, false},
                                         {std::string(64, 'f'), false}}) {
        const std::string key = from_hex(hex);
        EXPECT_EQ(
            crypto::ed25519_canonical_key(crypto::bytes_of(key).first<crypto::ed25519_key_bytes>()),
            canonical)
            << hex;
    }
}

} // namespace
