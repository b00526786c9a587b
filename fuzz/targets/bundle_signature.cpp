// Fuzz target: the web-bundle signature check. Input: product, version, digest and signature,
// one per line (the signature takes the rest). The check accepts exactly what a separate check
// with libsodium accepts for the seed key, and only a signature in canonical base64.
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/detail/unicode_space.hpp>

#include <fuzz_check.hpp>
#include <sodium.h>

#include <vector>

namespace {

constexpr std::string_view LABEL = "orvane-web-{slug}";

std::optional<std::vector<unsigned char>> canonical_base64(std::string_view text,
                                                           std::size_t size) {
    std::vector<unsigned char> bytes(size);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size)
        return std::nullopt;
    std::string again(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(again.data(), again.size(), bytes.data(), size,
                      sodium_base64_VARIANT_ORIGINAL);
    again.pop_back();
    if (again != text)
        return std::nullopt; // stray bits: a second spelling of the same bytes
    return bytes;
}

bool sodium_accepts(std::string_view message, std::string_view signature) {
    static const auto key = canonical_base64(FUZZ_BUNDLE_PUBKEY, crypto_sign_PUBLICKEYBYTES);
    FUZZ_CHECK(key.has_value());
    auto bytes =
        canonical_base64(orvane_shell::text::trim_unicode_space(signature), crypto_sign_BYTES);
    if (!bytes)
        return false;
    return crypto_sign_verify_detached(bytes->data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key->data()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sodium_ready = sodium_init() >= 0;
    FUZZ_CHECK(sodium_ready);
    const auto parts = fuzz::split(fuzz::text_of(data, size), '\n', 4);
    if (parts.size() < 4)
        return 0;
    const auto product = parts[0], version = parts[1], sha256 = parts[2], signature = parts[3];

    namespace bundle = orvane_shell::bundle;
    const bool accepted =
        bundle::verify(FUZZ_BUNDLE_PUBKEY, LABEL, product, version, sha256, signature);
    const std::string message = bundle::signed_message(LABEL, product, version, sha256);
    FUZZ_CHECK(message.starts_with("orvane-web-" + std::string(product) + "\n"));
    FUZZ_CHECK(accepted == bundle::verify_message(FUZZ_BUNDLE_PUBKEY, message, signature));
    FUZZ_CHECK(accepted == sodium_accepts(message, signature));
    return 0;
}
