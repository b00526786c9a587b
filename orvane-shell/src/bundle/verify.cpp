// Signature check of web bundles: plain RFC 8032 Ed25519 over the label, the version and the
// digest, with keys and signatures in strict padded base64.
#include "../unicode_space.hpp"

#include <array>
#include <memory>
#include <openssl/evp.h>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>
#include <sodium.h>

namespace orvane_shell::bundle {

namespace {

constexpr std::string_view slug_placeholder = "{slug}";

// Strict standard base64 with mandatory padding and no stray bits; nullopt unless it gives
// exactly `size` bytes.
std::optional<std::vector<unsigned char>> decode_exact(std::string_view text, std::size_t size) {
    if (sodium_init() < 0)
        return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (length != size)
        return std::nullopt;
    out.resize(length);
    return out;
}

// RFC 8032 refuses encodings whose y is not below p = 2^255 - 19, and x = 0 with the sign
// bit set (y = 1 or y = p - 1); OpenSSL's decoder accepts both.
bool canonical_point(const std::vector<unsigned char>& key) {
    const bool sign = (key[31] & 0x80) != 0;
    bool high_all_ones = (key[31] & 0x7f) == 0x7f;
    for (int i = 1; i < 31 && high_all_ones; ++i)
        high_all_ones = key[i] == 0xff;
    if (high_all_ones && key[0] >= 0xed)
        return false; // y >= p
    if (!sign)
        return true;
    bool upper_zero = (key[31] & 0x7f) == 0;
    for (int i = 1; i < 31 && upper_zero; ++i)
        upper_zero = key[i] == 0;
    const bool y_is_one = upper_zero && key[0] == 0x01;
    const bool y_is_minus_one = high_all_ones && key[0] == 0xec;
    return !(y_is_one || y_is_minus_one);
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

Trust Trust::of_release() {
    const Release& release = config::release();
    return Trust{std::string(release.bundle_key), std::string(release.bundle_label)};
}

std::string signed_message(std::string_view label, std::string_view product,
                           std::string_view version, std::string_view sha256) {
    std::string message(label);
    if (auto at = message.find(slug_placeholder); at != std::string::npos)
        message.replace(at, slug_placeholder.size(), product);
    message += '\n';
    message += version;
    message += '\n';
    message += sha256;
    return message;
}

bool verify(std::string_view key, std::string_view product, std::string_view version,
            std::string_view sha256, std::string_view signature) {
    return verify(key, config::release().bundle_label, product, version, sha256, signature);
}

bool verify(std::string_view key, std::string_view label, std::string_view product,
            std::string_view version, std::string_view sha256, std::string_view signature) {
    return verify_message(key, signed_message(label, product, version, sha256), signature);
}

bool verify_message(std::string_view key, std::string_view message, std::string_view signature) {
    auto public_key = decode_exact(text::trim_unicode_space(key), 32);
    if (!public_key || !canonical_point(*public_key))
        return false;
    auto signature_bytes = decode_exact(text::trim_unicode_space(signature), 64);
    if (!signature_bytes)
        return false;

    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, public_key->data(), public_key->size()));
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature_bytes->data(), signature_bytes->size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

} // namespace orvane_shell::bundle
