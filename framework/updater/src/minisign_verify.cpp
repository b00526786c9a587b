// Verification of minisign signatures: the signature over the file (or its BLAKE2b-512), then
// the global signature over the signature and the trusted comment.
#include <framework/crypto/digest.hpp>
#include <framework/crypto/ed25519.hpp>
#include <framework/crypto/sodium.hpp>
#include <framework/updater/minisign.hpp>

#include <vector>

namespace fw::updater::minisign {

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
    if (!crypto::sodium_ready())
        return std::unexpected("the crypto library could not start");
    if (signature.key_id != key.key_id)
        return std::unexpected("the signature was made with key " + key_id_text(signature.key_id) +
                               ", not with the trusted key " + key_id_text(key.key_id));

    bool data_ok = false;
    if (signature.algorithm == Signature::Algorithm::Prehashed) {
        auto digest = crypto::blake2b_512(data);
        data_ok = crypto::ed25519_verify(key.key, signature.signature, digest);
    } else {
        data_ok = crypto::ed25519_verify(key.key, signature.signature, data);
    }
    if (!data_ok)
        return std::unexpected("the signature does not match the file");

    // The global signature binds the trusted comment to this signature.
    std::vector<std::uint8_t> global_message(signature.signature.begin(),
                                             signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (!crypto::ed25519_verify(key.key, signature.global_signature, global_message))
        return std::unexpected("the signature's trusted comment is not signed by the trusted key");
    return {};
}

} // namespace fw::updater::minisign
