// Signature checks: RFC 8032 vectors, small-order and non-canonical keys, strict base64, the
// signed message and the digest text.
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>

#include <bundle/bundle_fixtures.hpp>
#include <crypto/rfc8032.hpp>
#include <crypto/small_order.hpp>
#include <gtest/gtest.h>
#include <signer.hpp>

#include <string>

namespace bundle = orvane_shell::bundle;

namespace {

using crypto_test::from_hex;
using crypto_test::RFC_VECTORS;

// Exercises the bundle signature checks. verify_message takes a base64 Ed25519 key, a raw message
// and a base64 signature. verify first builds the signed text from label, product, version and
// digest, then checks it. The cases run the RFC 8032 vectors, then keys that are small-order,
// non-canonical or off the curve, then the trimming and strict base64 rules. usable_key and
// Trust::of_release judge the configured web-bundle key itself and refuse small-order points with
// a fixed message; of_release writes that message to standard error. b64_hex turns a hex fixture
// into the base64 text these functions take.
std::string b64_hex(std::string_view hex) {
    return orvane_sign::to_base64(from_hex(hex));
}

TEST(VerifyMessage, AcceptsTheRfc8032Vectors) {
    // Each vector must verify as given, and one extra byte on its message must break it, so the
    // check really covers the message.
    for (const auto& v : RFC_VECTORS) {
        const std::string key = b64_hex(v.public_key);
        const std::string message = from_hex(v.message);
        const std::string signature = b64_hex(v.signature);
        EXPECT_TRUE(bundle::verify_message(key, message, signature)) << v.message;
        EXPECT_FALSE(bundle::verify_message(key, message + "x", signature)) << v.message;
    }
}

TEST(VerifyMessage, RefusesATamperedSignatureOrAnotherKey) {
    const auto& v = RFC_VECTORS[1];
    // Decoded to raw bytes so a single bit can be flipped; byte 10 lies in the first 32-byte half
    // of the 64-byte signature.
    std::string signature = from_hex(v.signature);
    signature[10] = static_cast<char>(signature[10] ^ 1);
    EXPECT_FALSE(bundle::verify_message(b64_hex(v.public_key), from_hex(v.message),
                                        orvane_sign::to_base64(signature)));
    // A valid signature checked against the key of another vector must fail.
    EXPECT_FALSE(bundle::verify_message(b64_hex(RFC_VECTORS[2].public_key), from_hex(v.message),
                                        b64_hex(v.signature)));
}

// The identity point is a small-order key: with R = identity and S = 0 the plain check
// [S]B = R + [k]A holds for every message. RFC 8032 accepts it; stricter checks do not.
const std::string IDENTITY = "01" + std::string(62, '0');
// Hex for a 64-byte signature: the identity encoding as R, followed by 32 zero bytes as S.
const std::string IDENTITY_SIGNATURE = IDENTITY + std::string(64, '0');

TEST(VerifyMessage, AcceptsSmallOrderPointsAsThePlainCheckDoes) {
    // verify_message alone keeps the plain equation, so this forged pair passes; the small-order
    // refusal shows up only in verify and usable_key further down.
    EXPECT_TRUE(
        bundle::verify_message(b64_hex(IDENTITY), "any message", b64_hex(IDENTITY_SIGNATURE)));
}

TEST(VerifyMessage, RefusesNonCanonicalKeyEncodings) {
    // y = p + 1 encodes the identity again, non-canonically.
    const std::string y_p_plus_one = "ee" + std::string(60, 'f') + "7f";
    // y = 1 with the sign bit set: x = 0 may not carry a sign.
    const std::string signed_zero_x = "01" + std::string(60, '0') + "80";
    // y = p (which would reduce to 0).
    const std::string y_p = "ed" + std::string(60, 'f') + "7f";
    // All three are refused even with the identity signature; y = p + 1 names the identity itself,
    // so only the strict encoding rule can reject it.
    for (const auto& key : {y_p_plus_one, signed_zero_x, y_p})
        EXPECT_FALSE(
            bundle::verify_message(b64_hex(key), "any message", b64_hex(IDENTITY_SIGNATURE)))
            << key;
}

TEST(VerifyMessage, RefusesKeysThatAreNotPoints) {
    // y = 2 has no x on the curve.
    const std::string not_on_curve = "02" + std::string(62, '0');
    // Refused even with the identity pair, which passes for the real identity key.
    EXPECT_FALSE(bundle::verify_message(b64_hex(not_on_curve), "m", b64_hex(IDENTITY_SIGNATURE)));
}

TEST(VerifyMessage, TrimsUnicodeWhiteSpaceAroundKeyAndSignature) {
    const auto& v = RFC_VECTORS[2];
    const std::string key = b64_hex(v.public_key);
    const std::string signature = b64_hex(v.signature);
    const std::string message = from_hex(v.message);
    // Leading and trailing ASCII white space, including CR and LF, is cut from both base64 texts.
    EXPECT_TRUE(bundle::verify_message(" \t" + key + "\r\n", message, "\n" + signature + "  "));
    // U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator.
    EXPECT_TRUE(bundle::verify_message("\xe3\x80\x80" + key + "\xc2\xa0", message,
                                       signature + "\xe2\x80\xa8"));
    // White space inside the text is not trimmed.
    EXPECT_FALSE(
        bundle::verify_message(key.substr(0, 10) + " " + key.substr(10), message, signature));
}

TEST(VerifyMessage, RefusesLaxBase64) {
    const auto& v = RFC_VECTORS[2];
    const std::string key = b64_hex(v.public_key);
    const std::string signature = b64_hex(v.signature);
    const std::string message = from_hex(v.message);
    // The untouched inputs must pass first, so each refusal further down comes from its one
    // change.
    ASSERT_TRUE(bundle::verify_message(key, message, signature));
    // A 32-byte key is ten full 3-byte groups plus 2 bytes, so its 44 characters end in exactly
    // one '='.
    ASSERT_EQ(key.back(), '=');

    std::string unpadded = key;
    while (unpadded.back() == '=')
        unpadded.pop_back();
    // Only '+' and '/' differ between the standard and URL-safe alphabets.
    std::string url_safe = key;
    for (char& c : url_safe)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    // The last character before "=" carries 2 unused bits: set them.
    std::string stray_bits = key;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Index of the last data character: three characters carry 16 bits in 18, and canonical text
    // leaves the two low bits of its alphabet index zero.
    const auto last = stray_bits.size() - 2;
    // Because those bits are zero, setting bit 0 always changes the character, e.g. index 0 'A'
    // becomes index 1 'B'.
    stray_bits[last] = alphabet[alphabet.find(stray_bits[last]) | 1];
    // 31 and 33 bytes both encode to 44 characters like the real key, so only the decoded length
    // tells them apart.
    const std::string short_key = orvane_sign::to_base64(from_hex(v.public_key).substr(0, 31));
    const std::string long_key = orvane_sign::to_base64(from_hex(v.public_key) + "x");

    // Extra padding, a character outside the alphabet and empty text are refused too.
    for (const auto& bad : {unpadded, stray_bits, short_key, long_key, key + "=",
                            "*" + key.substr(1), std::string()}) {
        EXPECT_FALSE(bundle::verify_message(bad, message, signature)) << bad;
    }
    // When the key holds neither '+' nor '/', the URL-safe text equals the key and would verify,
    // so that case is skipped.
    if (url_safe != key) {
        EXPECT_FALSE(bundle::verify_message(url_safe, message, signature));
    }
    // A 64-byte signature is 21 groups plus 1 byte, so two '=' are stripped here.
    std::string signature_unpadded = signature;
    while (signature_unpadded.back() == '=')
        signature_unpadded.pop_back();
    EXPECT_FALSE(bundle::verify_message(key, message, signature_unpadded));
}

TEST(BundleSignature, CoversLabelProductVersionAndDigest) {
    const std::string digest = bundle::sha256_hex(std::string_view("zip bytes"));
    // {slug} in the label becomes the product; then version and digest follow, joined by newlines
    // with none at the end.
    EXPECT_EQ(bundle::signed_message("orvane-web-{slug}", "chat", "1.2", digest),
              "orvane-web-chat\n1.2\n" + digest);

    // Changing the version, the product, the digest by a trailing space or the key must each fail.
    const std::string signature = bundle_test::sign(bundle_test::keys(), "1.2", digest);
    const std::string key = bundle_test::keys().public_key;
    EXPECT_TRUE(bundle::verify(key, "chat", "1.2", digest, signature));
    EXPECT_FALSE(bundle::verify(key, "chat", "1.3", digest, signature));
    EXPECT_FALSE(bundle::verify(key, "mail", "1.2", digest, signature));
    EXPECT_FALSE(bundle::verify(key, "chat", "1.2", digest + " ", signature)); // not trimmed
    EXPECT_FALSE(
        bundle::verify(bundle_test::other_keys().public_key, "chat", "1.2", digest, signature));
    // The six-argument form with another label refuses the same signature, so the label is part of
    // what is signed.
    EXPECT_FALSE(bundle::verify(key, "other-label-{slug}", "chat", "1.2", digest, signature));
}

TEST(Digest, IsLowerCaseHexOfSha256) {
    // The well-known SHA-256 digests of the empty input and "abc", in lower-case hex.
    EXPECT_EQ(bundle::sha256_hex(std::string_view("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(bundle::sha256_hex(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The web-bundle key is trusted: a small-order key, for which the identity signature holds for
// every message, verifies no bundle, and says why.
TEST(Verify, RefusesSmallOrderBundleKeys) {
    // A well-formed 64-character digest, so only the key decides the outcome.
    const std::string sha256(64, 'a');
    for (const auto& small : crypto_test::SMALL_ORDER_KEYS) {
        const std::string key = b64_hex(small.hex);
        // verify refuses even the identity signature that verify_message accepts for such keys.
        EXPECT_FALSE(bundle::verify(key, "orvane-web-{slug}", "chat", "1.0.0", sha256,
                                    b64_hex(IDENTITY_SIGNATURE)))
            << small.what;
        // usable_key returns a value that tests false and carries its reason through error().
        auto usable = bundle::usable_key(key);
        ASSERT_FALSE(usable) << small.what;
        EXPECT_EQ(usable.error(), "the web-bundle key is a small-order Ed25519 point, for which "
                                  "forged signatures verify")
            << small.what;
    }
    // Empty text gets the length message instead of the small-order one.
    EXPECT_EQ(bundle::usable_key("").error(),
              "the web-bundle key is not the base64 of a 32-byte Ed25519 key");
    EXPECT_TRUE(bundle::usable_key(b64_hex(RFC_VECTORS[0].public_key)));
}

// A build whose web-bundle key is such a point says so once, where the key is taken up.
TEST(Verify, AReleaseWithASmallOrderKeySaysSoOnce) {
    // Static, so key and release outlive this test whatever set_release keeps of them.
    static const std::string key = b64_hex(crypto_test::SMALL_ORDER_KEYS[0].hex);
    static const orvane_shell::Release release{"0.2.1", key, "orvane-web-{slug}"};
    orvane_shell::config::set_release(release);
    ASSERT_EQ(orvane_shell::config::release().bundle_key, key);
    ::testing::internal::CaptureStderr();
    // of_release still hands back the small-order key; it reports the problem rather than
    // replacing the key.
    EXPECT_EQ(bundle::Trust::of_release().key, key);
    (void)bundle::Trust::of_release();
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string line = "the web-bundle key is a small-order Ed25519 point, for which forged "
                             "signatures verify\n";
    ASSERT_TRUE(said.ends_with(line)) << said;
    // find gives the first occurrence; it equals the final position only when the line appears
    // once in the captured text.
    EXPECT_EQ(said.find(line), said.size() - line.size()) << said;
}

} // namespace
