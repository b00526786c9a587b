// Signing web bundles for tests and fixtures: Ed25519 key pairs and bundle signatures.
#include "signer.hpp"

#include <array>
#include <framework/ascii.hpp>
#include <memory>
#include <openssl/evp.h>
#include <sodium.h>

namespace orvane_sign {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::expected<Pkey, std::string> private_key(std::string_view secret) {
    auto seed = from_base64(secret);
    if (!seed)
        return std::unexpected(seed.error());
    if (seed->size() != 32)
        return std::unexpected("a private key is 32 bytes");
    Pkey key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(*seed), seed->size()));
    if (!key)
        return std::unexpected("not an Ed25519 private key");
    return key;
}

std::string public_text(EVP_PKEY* key) {
    std::array<unsigned char, 32> raw{};
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key, raw.data(), &length);
    return to_base64(std::string_view(reinterpret_cast<const char*>(raw.data()), length));
}

} // namespace

std::string to_base64(std::string_view bytes) {
    [[maybe_unused]] static const int sodium_ready = sodium_init();
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

std::expected<std::string, std::string> from_base64(std::string_view text) {
    [[maybe_unused]] static const int sodium_ready = sodium_init();
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::unexpected("not padded standard base64");
    out.resize(length);
    return out;
}

std::expected<KeyPair, std::string> generate() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return std::unexpected("key generation failed");
    Pkey key(raw);
    std::array<unsigned char, 32> seed{};
    std::size_t length = seed.size();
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

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return fw::ascii::hex_lower(std::span<const std::uint8_t>(digest.data(), length));
}

std::string message(std::string_view label, std::string_view product, std::string_view version,
                    std::string_view sha256) {
    std::string text(label);
    constexpr std::string_view placeholder = "{slug}";
    if (auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), product);
    text.append("\n").append(version).append("\n").append(sha256);
    return text;
}

std::expected<std::string, std::string> sign(std::string_view secret, std::string_view text) {
    auto key = private_key(secret);
    if (!key)
        return std::unexpected(key.error());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::array<unsigned char, 64> signature{};
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, bytes_of(text), text.size()) != 1)
        return std::unexpected("signing failed");
    return to_base64(std::string_view(reinterpret_cast<const char*>(signature.data()), length));
}

} // namespace orvane_sign
