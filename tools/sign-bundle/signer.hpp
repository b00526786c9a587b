// Signing web bundles for tests and fixtures: Ed25519 key pairs and bundle signatures, with
// keys and signatures as padded standard base64.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane_sign {

struct KeyPair {
    std::string secret;     // base64 of the 32-byte private seed
    std::string public_key; // base64 of the 32-byte public key
};

// A fresh random key pair.
std::expected<KeyPair, std::string> generate();
// The public half of a private seed.
std::expected<std::string, std::string> public_of(std::string_view secret);

// The message a bundle signature covers: the label with "{slug}" replaced by `product`, the
// version and the digest text, joined by line feeds.
std::string message(std::string_view label, std::string_view product, std::string_view version,
                    std::string_view sha256);

// Signs `text` with the private seed; answers the signature as base64 (64 bytes).
std::expected<std::string, std::string> sign(std::string_view secret, std::string_view text);

// Base64 (standard, padded) of raw bytes.
std::string to_base64(std::string_view bytes);

} // namespace orvane_sign
