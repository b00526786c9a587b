// Fuzz target: minisign signature and public key files, and the verifier. Input: a signature
// file's text (also read as a public key file). The base64 forms agree with the plain ones,
// and the verifier accepts exactly what a separate check with libsodium accepts for the seed
// key over the seed data.
#include <framework/updater/minisign.hpp>

#include <fuzz_check.hpp>
#include <sodium.h>

#include <span>
#include <vector>

namespace {

using namespace fw::updater::minisign;

// The bytes the seed signatures were made over.
constexpr std::string_view SIGNED_DATA = "Orvane Chat fuzz package\n";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64(std::string_view text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

bool same(const Signature& a, const Signature& b) {
    return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// The verifier's decision, worked out with libsodium alone.
bool sodium_accepts(const PublicKey& key, const Signature& signature, std::string_view data) {
    if (signature.key_id != key.key_id)
        return false;
    std::vector<std::uint8_t> message(data.begin(), data.end());
    if (signature.algorithm == Signature::Algorithm::Prehashed) {
        message.assign(crypto_generichash_BYTES_MAX, 0);
        crypto_generichash(message.data(), message.size(),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0)
        return false;
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return crypto_sign_verify_detached(signature.global_signature.data(), global.data(),
                                       global.size(), key.key.data()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sodium_ready = sodium_init() >= 0;
    FUZZ_CHECK(sodium_ready);
    static const PublicKey trusted = *PublicKey::parse_key_line(FUZZ_UPDATER_PUBKEY);

    const auto text = fuzz::text_of(data, size);
    const auto encoded = base64(text);

    auto key = PublicKey::parse_file(text);
    auto encoded_key = PublicKey::parse_encoded_file(encoded);
    FUZZ_CHECK(key.has_value() == encoded_key.has_value());
    if (key)
        FUZZ_CHECK(key->key == encoded_key->key && key->key_id == encoded_key->key_id);

    auto signature = Signature::parse(text);
    auto encoded_signature = Signature::parse_encoded(encoded);
    FUZZ_CHECK(signature.has_value() == encoded_signature.has_value());
    if (!signature)
        return 0;
    FUZZ_CHECK(same(*signature, *encoded_signature));
    // A trusted comment is one line.
    FUZZ_CHECK(signature->trusted_comment.find('\n') == std::string::npos);

    for (std::string_view signed_bytes : {SIGNED_DATA, text}) {
        auto verified = verify(trusted, *signature, bytes_of(signed_bytes));
        FUZZ_CHECK(verified.has_value() == sodium_accepts(trusted, *signature, signed_bytes));
        if (!verified)
            FUZZ_CHECK(!verified.error().empty());
    }
    return 0;
}
