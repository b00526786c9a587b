// Verification of minisign signatures: Ed25519 through OpenSSL, BLAKE2b-512 through libsodium.
#include "framework/minisign.hpp"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <sodium.h>
#include <vector>

namespace fw::minisign {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// RFC 8032 rejects a public key whose y coordinate is not below 2^255 - 19; OpenSSL does not.
bool canonical_point(const std::array<std::uint8_t, 32>& key) {
    if ((key[31] & 0x7f) != 0x7f)
        return true;
    for (std::size_t i = 1; i < 31; ++i)
        if (key[i] != 0xff)
            return true;
    return key[0] < 0xed;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key,
                    const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message) {
    if (!canonical_point(public_key))
        return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    return digest;
}

} // namespace

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
    if (sodium_init() < 0)
        return std::unexpected("the crypto library could not start");
    if (signature.key_id != key.key_id)
        return std::unexpected("the signature was made with key " + key_id_text(signature.key_id) +
                               ", not with the trusted key " + key_id_text(key.key_id));

    bool data_ok = false;
    if (signature.algorithm == Signature::Algorithm::Prehashed) {
        auto digest = blake2b_512(data);
        data_ok = ed25519_verify(key.key, signature.signature, digest);
    } else {
        data_ok = ed25519_verify(key.key, signature.signature, data);
    }
    if (!data_ok)
        return std::unexpected("the signature does not match the file");

    // The global signature binds the trusted comment to this signature.
    std::vector<std::uint8_t> global_message(signature.signature.begin(),
                                             signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (!ed25519_verify(key.key, signature.global_signature, global_message))
        return std::unexpected("the signature's trusted comment is not signed by the trusted key");
    return {};
}

} // namespace fw::minisign
