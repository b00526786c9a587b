// Minisign public keys and signatures: the strict parsers of their text forms and the verifier
// (prehashed "ED" and legacy "Ed" signatures, key id, global signature over the trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace fw::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

// The key id as minisign prints it: upper-case hex, last byte first, no leading zeros.
std::string key_id_text(const KeyId& id);

// An Ed25519 public key with its minisign key id. A plain value: any thread.
struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};

    // The key line alone: base64 of "Ed", the key id and the key (42 bytes). A small-order key
    // (for which forged signatures verify) is refused here, where a key becomes trusted.
    static std::expected<PublicKey, std::string> parse_key_line(std::string_view line);
    // A public key file: an "untrusted comment: " line, then the key line (LF or CRLF).
    static std::expected<PublicKey, std::string> parse_file(std::string_view text);
    // The standard base64 of a whole public key file (the form the updater settings carry).
    static std::expected<PublicKey, std::string> parse_encoded_file(std::string_view base64);
};

// A parsed signature file. A plain value: any thread.
struct Signature {
    enum class Algorithm { Legacy, Prehashed }; // "Ed": the file itself; "ED": its BLAKE2b-512
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};

    // A signature file: untrusted comment, signature line, trusted comment, global signature
    // line (LF or CRLF; blank lines after the last one are allowed, nothing else).
    static std::expected<Signature, std::string> parse(std::string_view text);
    // The standard base64 of a whole signature file.
    static std::expected<Signature, std::string> parse_encoded(std::string_view base64);
};

// Checks `signature` over `data` with `key`: the key ids must match, the signature must hold
// for the data (or its BLAKE2b-512 digest) and the global signature for the signature followed
// by the trusted comment. The error says which check failed.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);

} // namespace fw::updater::minisign
