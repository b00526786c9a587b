// The minisign parser and verifier against keys and signatures made by the minisign tool.
#include <framework/crypto/base64.hpp>
#include <framework/updater/minisign.hpp>

#include <crypto/rfc8032.hpp>
#include <crypto/small_order.hpp>
#include <gtest/gtest.h>
#include <updater/updater_fixtures.hpp>

#include <stdexcept>

namespace {

using namespace updater_test;
namespace ms = fw::updater::minisign;

// Views the string's characters as bytes without copying, so the span must not outlive `text`;
// each caller uses it inside the same call expression, where even a temporary such as `content +
// "x"` is still alive.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes of a base64 line of a minisign file.
std::string decoded(const std::string& line) {
    // A minisign file keeps binary fields as base64 lines, and the tests decode them to cut or
    // change fields before encoding them again.
    auto bytes = fw::crypto::base64_decode(line);
    if (!bytes)
        throw std::runtime_error("not base64: " + line);
    // Holds the decoded bytes in a std::string so that `substr` and `replace` can cut fields out
    // of them.
    return std::string(bytes->begin(), bytes->end());
}

// Puts a '\r' before every '\n', so "a\nb\n" becomes "a\r\nb\r\n"; this is how the tests produce
// the Windows line endings that parsing must accept.
std::string to_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
    // std::getline drops the line breaks, so every line, including any blank ones at the end, is
    // written back with a single "\n". `lines.at` throws std::out_of_range if `index` is past the
    // last line.
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

class MinisignTest : public ::testing::Test {
  protected:
    // A fatal assertion in SetUp stops the test body from running, so no test signs or verifies
    // with a key that the minisign tool failed to make.
    void SetUp() override {
        ASSERT_TRUE(key.ok()) << "minisign -G failed";
        ASSERT_TRUE(other.ok());
        // Every test signs this file, and `content` is the same bytes held in memory, so each test
        // verifies `content` against signatures of the file.
        write_text(file, content);
    }
    // Parses the key tool's public key file again on every call; tests compare the parsed id and
    // key against it.
    ms::PublicKey public_key(const SigningKey& k) const {
        auto parsed = ms::PublicKey::parse_file(k.public_file());
        EXPECT_TRUE(parsed) << parsed.error();
        return *parsed;
    }

    // Members are built in the order they are declared, so `dir` exists before the keys and `file`
    // take paths inside it.
    TempDir dir;
    SigningKey key{dir.path() / "a"};
    SigningKey other{dir.path() / "b"};
    fs::path file = dir.path() / "package.zip";
    // The bytes after the newline are not text, so the verifier is tested on binary data.
    std::string content = "the package bytes\n\x01\x02\x03";
};

TEST_F(MinisignTest, BothSignatureFormsVerify) {
    // Minisign's legacy form signs the data itself, and its prehashed form signs a BLAKE2b-512
    // hash of the data; both forms must parse to their algorithm and verify.
    for (bool legacy : {false, true}) {
        auto text = key.sign(file, legacy);
        auto signature = ms::Signature::parse(text);
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature->algorithm,
                  legacy ? ms::Signature::Algorithm::Legacy : ms::Signature::Algorithm::Prehashed);
        auto verified = ms::verify(public_key(key), *signature, bytes_of(content));
        EXPECT_TRUE(verified) << (verified ? "" : verified.error());
    }
}

TEST_F(MinisignTest, KeyIdTextMatchesTheToolsComment) {
    auto pub = key.public_file();
    // "public key " is 11 characters, so `start` points at the hex id that the tool wrote in the
    // untrusted comment, and the line break ends it.
    auto start = pub.find("public key ") + 11;
    auto shown = pub.substr(start, pub.find('\n', start) - start);
    EXPECT_EQ(ms::key_id_text(public_key(key).key_id), shown);
}

TEST(MinisignKeyId, PrintedWithoutLeadingZerosLikeTheTool) {
    struct Case {
        ms::KeyId id;
        const char* text;
    };
    // The cases show that the eight id bytes are printed with the last byte as the most
    // significant: {0x01, 0, …} prints "1", and the case whose last byte is 0xf1 prints
    // "F123456789ABCDEF". All-zero bytes still print one "0".
    for (auto [id, text] :
         {Case{{0x71, 0xf2, 0x29, 0x5e, 0x79, 0xc0, 0x3e, 0x0c}, "C3EC0795E29F271"},
          Case{{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"}, Case{{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
          Case{{0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0xf1}, "F123456789ABCDEF"}})
        EXPECT_EQ(ms::key_id_text(id), text);
}

TEST_F(MinisignTest, EncodedKeyFileIsTheSettingForm) {
    auto encoded = key.encoded_public();
    // The encoded form (the form the updater settings carry) has a fixed length for every key,
    // because the key file it encodes has a fixed layout.
    EXPECT_EQ(encoded.size(), 152u);
    auto parsed = ms::PublicKey::parse_encoded_file(encoded);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->key, public_key(key).key);
}

TEST_F(MinisignTest, SignatureByAnotherKeyNamesBothKeyIds) {
    // The key ids differ, so verify stops before any signature check and names both ids in hex.
    auto signature = ms::Signature::parse(other.sign(file));
    ASSERT_TRUE(signature);
    auto verified = ms::verify(public_key(key), *signature, bytes_of(content));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(),
              "the signature was made with key " + ms::key_id_text(public_key(other).key_id) +
                  ", not with the trusted key " + ms::key_id_text(public_key(key).key_id));
}

TEST_F(MinisignTest, ForgedKeyIdDoesNotHelpAnotherKey) {
    // A signature by the other key relabelled with the trusted key's id.
    auto signature = ms::Signature::parse(other.sign(file));
    ASSERT_TRUE(signature);
    // Changing only the id passes the key-id check. The check against the trusted key's bytes
    // still fails, so the id alone gains nothing.
    signature->key_id = public_key(key).key_id;
    auto verified = ms::verify(public_key(key), *signature, bytes_of(content));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "the signature does not match the file");
}

TEST_F(MinisignTest, TamperedFileFailsInBothForms) {
    for (bool legacy : {false, true}) {
        auto signature = ms::Signature::parse(key.sign(file, legacy));
        ASSERT_TRUE(signature);
        auto tampered = content;
        // One flipped bit in the fourth byte is enough to fail. The appended byte on the next
        // check shows that a longer file fails as well.
        tampered[3] ^= 1;
        auto verified = ms::verify(public_key(key), *signature, bytes_of(tampered));
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), "the signature does not match the file");
        EXPECT_FALSE(ms::verify(public_key(key), *signature, bytes_of(content + "x")));
    }
}

TEST_F(MinisignTest, TamperedTrustedCommentFails) {
    // The third argument becomes the trusted comment, which in minisign is covered by the global
    // signature together with the signature bytes.
    auto text = key.sign(file, false, "timestamp:1 file:package.zip");
    auto tampered = with_line(text, 2, "trusted comment: timestamp:2 file:package.zip");
    auto signature = ms::Signature::parse(tampered);
    ASSERT_TRUE(signature);
    // Parsing accepts the changed comment; only verify, through the global signature, finds the
    // change.
    EXPECT_EQ(signature->trusted_comment, "timestamp:2 file:package.zip");
    auto verified = ms::verify(public_key(key), *signature, bytes_of(content));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "the signature's trusted comment is not signed by the trusted key");
}

TEST_F(MinisignTest, CrlfFilesParseAndVerify) {
    auto key_file = ms::PublicKey::parse_file(to_crlf(key.public_file()));
    ASSERT_TRUE(key_file) << key_file.error();
    for (bool legacy : {false, true}) {
        auto signature = ms::Signature::parse(to_crlf(key.sign(file, legacy)));
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_TRUE(ms::verify(*key_file, *signature, bytes_of(content)));
    }
}

TEST_F(MinisignTest, EncodedSignatureFile) {
    auto signature = ms::Signature::parse_encoded(base64(key.sign(file)));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_TRUE(ms::verify(public_key(key), *signature, bytes_of(content)));
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefused) {
    auto good = key.sign(file);
    std::vector<std::string> lines;
    std::stringstream in(good);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    auto sig_bytes = decoded(lines[1]);
    auto with_algorithm = [&](std::string algorithm) {
        auto changed = sig_bytes;
        // The decoded signature starts with its two algorithm bytes, so replacing them with "EE"
        // gives a well-formed signature with an unknown algorithm.
        changed.replace(0, 2, algorithm);
        return with_line(good, 1, base64(changed));
    };
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // A minisign signature decodes to 74 bytes (2 algorithm, 8 key id, 64 signature) and a global
    // signature to 64, so 73 and 63 bytes are each one byte short.
    const std::vector<Case> cases = {
        {"empty", "", "the signature is not a minisign signature file"},
        {"three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n",
         "the signature is not a minisign signature file"},
        {"extra line", good + "more\n", "the signature is not a minisign signature file"},
        {"no untrusted comment", with_line(good, 0, "comment: x"),
         "the signature is not a minisign signature file"},
        {"no trusted comment", with_line(good, 2, "trusted: x"),
         "the signature is not a minisign signature file"},
        {"bad base64", with_line(good, 1, lines[1] + "!"), "the signature is not valid base64"},
        {"whitespace in base64", with_line(good, 1, " " + lines[1]),
         "the signature is not valid base64"},
        {"short signature", with_line(good, 1, base64(sig_bytes.substr(0, 73))),
         "the signature has the wrong length"},
        {"unknown algorithm", with_algorithm("EE"), "the signature uses an unsupported algorithm"},
        {"bad global base64", with_line(good, 3, "@@@@"),
         "the global signature is not valid base64"},
        {"short global", with_line(good, 3, base64(std::string(63, 'x'))),
         "the global signature has the wrong length"},
    };
    for (const auto& c : cases) {
        auto parsed = ms::Signature::parse(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
    // Blank lines after the fourth line are ignored, unlike the "extra line" case, whose added
    // line has text.
    EXPECT_TRUE(ms::Signature::parse(good + "\n\n")) << "blank lines at the end are allowed";
}

TEST_F(MinisignTest, MalformedPublicKeysAreRefused) {
    auto good = key.public_file();
    // The second line of the public key file is the base64 key; `pop_back` drops its "\n", which
    // assumes the tool's file has LF line endings.
    auto line = good.substr(good.find('\n') + 1);
    line.pop_back();
    auto raw = decoded(line);
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // A minisign public key decodes to 42 bytes: "Ed", an 8-byte id and the 32-byte Ed25519 key.
    // So 41 bytes is too short, and "ED", the signature's prehashed tag, is not a key algorithm.
    const std::vector<Case> cases = {
        {"key line only", line, "the public key is not a minisign public key file"},
        {"bad base64", "untrusted comment: k\n" + line + "=\n",
         "the public key is not valid base64"},
        {"short key", "untrusted comment: k\n" + base64(raw.substr(0, 41)) + "\n",
         "the public key has the wrong length"},
        {"other algorithm", "untrusted comment: k\n" + base64("ED" + raw.substr(2)) + "\n",
         "the public key is not an Ed25519 minisign key"},
    };
    for (const auto& c : cases) {
        auto parsed = ms::PublicKey::parse_file(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
    // The encoded form is base64 of the whole key file, so text that is not base64 fails before
    // the file is read.
    EXPECT_EQ(ms::PublicKey::parse_encoded_file("not base64!").error(),
              "the public key is not valid base64");
}

TEST_F(MinisignTest, NonCanonicalPublicKeyIsRefused) {
    auto signature = ms::Signature::parse(key.sign(file));
    ASSERT_TRUE(signature);
    auto pub = public_key(key);
    pub.key.fill(0xff); // y = 2^255 - 1, not below the field prime
    // Clearing the top bit leaves the encoded y at all ones in its 255 bits; verify must refuse
    // this encoding rather than reduce it.
    pub.key[31] = 0x7f;
    EXPECT_FALSE(ms::verify(pub, *signature, bytes_of(content)));
}

TEST(MinisignKey, SignedZeroXIsRefused) {
    // The identity point (y = 1) spelled with the sign bit set, which x = 0 cannot carry. With
    // R = identity and S = 0 both signatures hold for any data under the plain equation.
    ms::PublicKey key;
    // Byte 0 of 1 with the rest zero encodes y = 1. The 0x80 in byte 31 is the sign bit.
    key.key[0] = 0x01;
    key.key[31] = 0x80;
    ms::Signature signature;
    signature.algorithm = ms::Signature::Algorithm::Legacy;
    // The first byte of 1 makes R the identity encoding and leaves S as zero, in the signature and
    // in the global signature alike.
    signature.signature[0] = 0x01;
    signature.global_signature[0] = 0x01;
    auto verified = ms::verify(key, signature, bytes_of("any data"));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "the signature does not match the file");
    // The same key without the sign bit is the canonical identity, which the plain check takes.
    key.key[31] = 0x00;
    EXPECT_TRUE(ms::verify(key, signature, bytes_of("any data")));
}

// A trusted key for which forged signatures verify is refused where it is read, in the key
// file and in the encoded form the updater settings carry; a good key still reads.
TEST_F(MinisignTest, SmallOrderPublicKeysAreRefused) {
    auto good = key.public_file();
    auto line = good.substr(good.find('\n') + 1);
    line.pop_back();
    const auto raw = decoded(line); // "Ed", key id, key
    // Each entry keeps the real "Ed" tag and key id (the first 10 decoded bytes) and swaps in a
    // small-order point, so only the point can be the reason for refusal.
    for (const auto& small : crypto_test::SMALL_ORDER_KEYS) {
        const std::string text = "untrusted comment: placeholder\n" +
                                 base64(raw.substr(0, 10) + crypto_test::from_hex(small.hex)) +
                                 "\n";
        auto parsed = ms::PublicKey::parse_file(text);
        ASSERT_FALSE(parsed) << small.what;
        EXPECT_EQ(parsed.error(),
                  "the public key is a small-order Ed25519 point, for which forged signatures "
                  "verify")
            << small.what;
        // The encoded form goes through the same key check as the key file.
        EXPECT_FALSE(ms::PublicKey::parse_encoded_file(base64(text))) << small.what;
    }
    // The good key still parses, so the refusals above come from the small-order check and not
    // from a general parse failure.
    EXPECT_TRUE(ms::PublicKey::parse_file(good));
    EXPECT_TRUE(ms::PublicKey::parse_encoded_file(key.encoded_public()));
}

} // namespace
