// Signing web bundles for tests and fixtures: Ed25519 key pairs and bundle signatures.
#include "signer.hpp"

#include <framework/crypto/base64.hpp>
#include <framework/crypto/bytes.hpp>
#include <framework/crypto/holders.hpp>

#include <array>

namespace orvane_sign {

namespace {

using fw::crypto::bytes_of;
using fw::crypto::Pkey;

// Decodes the base64 seed and builds an Ed25519 key from it; any seed not exactly 32 bytes long
// fails with its own message before OpenSSL sees it.
std::expected<Pkey, std::string> private_key(std::string_view secret) {
    auto seed = fw::crypto::base64_decode(secret);
    if (!seed)
        return std::unexpected("not padded standard base64");
    if (seed->size() != 32)
        return std::unexpected("a private key is 32 bytes");
    // OpenSSL derives the public half from the raw seed; a null result becomes an error instead of
    // a key.
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()));
    if (!key)
        return std::unexpected("not an Ed25519 private key");
    return key;
}

// The length starts at the buffer's capacity and the bytes written are then encoded.
std::string public_text(EVP_PKEY* key) {
    std::array<unsigned char, 32> raw{};
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key, raw.data(), &length);
    return to_base64(std::string_view(reinterpret_cast<const char*>(raw.data()), length));
}

} // namespace

std::string to_base64(std::string_view bytes) {
    return fw::crypto::base64_encode(bytes_of(bytes));
}

std::expected<KeyPair, std::string> generate() {
    fw::crypto::PkeyContext ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return std::unexpected("key generation failed");
    Pkey key(raw);
    std::array<unsigned char, 32> seed{};
    std::size_t length = seed.size();
    // The seed is read back from the new key so the printed secret has the same 32-byte format
    // that private_key accepts.
    if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1)
        return std::unexpected("key generation failed");
    return KeyPair{to_base64(std::string_view(reinterpret_cast<const char*>(seed.data()), length)),
                   public_text(key.get())};
}

std::expected<std::string, std::string> public_of(std::string_view secret) {
    auto key = private_key(secret);
    if (!key)
        return std::unexpected(key.error());
    return public_text(key->get());
}

// Only the first "{slug}" is replaced, and a label without one is kept as is. For example, label
// "{slug}-web", product "app", version "1.2" and digest "ab" give "app-web\n1.2\nab".
std::string message(std::string_view label, std::string_view product, std::string_view version,
                    std::string_view sha256) {
    std::string text(label);
    constexpr std::string_view placeholder = "{slug}";
    if (auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), product);
    text.append("\n").append(version).append("\n").append(sha256);
    return text;
}

// Ed25519 does its own hashing, so no digest is passed to EVP_DigestSignInit and the whole text
// goes to one EVP_DigestSign call.
std::expected<std::string, std::string> sign(std::string_view secret, std::string_view text) {
    auto key = private_key(secret);
    if (!key)
        return std::unexpected(key.error());
    fw::crypto::DigestContext ctx(EVP_MD_CTX_new());
    std::array<unsigned char, 64> signature{};
    // Ed25519 signatures are 64 bytes; after signing, length holds the size actually written.
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, bytes_of(text).data(), text.size()) !=
            1)
        return std::unexpected("signing failed");
    return to_base64(std::string_view(reinterpret_cast<const char*>(signature.data()), length));
}

} // namespace orvane_sign
