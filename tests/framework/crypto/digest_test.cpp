// The digests against their standards' examples.
#include <framework/base/ascii.hpp>
#include <framework/crypto/bytes.hpp>
#include <framework/crypto/digest.hpp>

#include <gtest/gtest.h>

namespace {

namespace crypto = fw::crypto;

TEST(Digest, Sha256OfFipsExamples) {
    EXPECT_EQ(crypto::sha256_hex(crypto::bytes_of("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The empty message checks the zero-length edge, and "abc" checks a short message that fits in
    // one block.
    EXPECT_EQ(crypto::sha256_hex(crypto::bytes_of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Ties the raw digest to the hex form: sha256_hex must equal hex_lower applied to sha256.
    EXPECT_EQ(fw::ascii::hex_lower(crypto::sha256(crypto::bytes_of("abc"))),
              crypto::sha256_hex(crypto::bytes_of("abc")));
}

TEST(Digest, Blake2b512OfRfc7693Example) {
    // The 64-byte digest is split over two literals that the compiler joins into one 128-digit hex
    // string.
    EXPECT_EQ(fw::ascii::hex_lower(crypto::blake2b_512(crypto::bytes_of("abc"))),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

} // namespace
