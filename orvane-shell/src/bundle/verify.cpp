// Signature check of web bundles: plain RFC 8032 Ed25519 over the label, the version and the
// digest, with keys and signatures in strict padded base64.
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/detail/unicode_space.hpp>

#include <framework/base/log.hpp>
#include <framework/crypto/base64.hpp>
#include <framework/crypto/bytes.hpp>
#include <framework/crypto/ed25519.hpp>

#include <mutex>

namespace orvane_shell::bundle {

namespace {

constexpr std::string_view SLUG_PLACEHOLDER = "{slug}";

// Strict standard base64 with mandatory padding and no stray bits; nullopt unless it gives
// exactly `size` bytes.
std::optional<fw::Bytes> decode_exact(std::string_view text, std::size_t size) {
    auto bytes = fw::crypto::base64_decode(text);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

} // namespace

Trust Trust::of_release() {
    const Release& release = config::release();
    // A build whose key signs nothing says so once; every bundle then fails its check.
    if (auto usable = usable_key(release.bundle_key); !release.bundle_key.empty() && !usable) {
        static std::once_flag told;
        std::call_once(told, [&] { fw::log::line(usable.error()); });
    }
    return Trust{std::string(release.bundle_key), std::string(release.bundle_label)};
}

std::string signed_message(std::string_view label, std::string_view product,
                           std::string_view version, std::string_view sha256) {
    std::string message(label);
    if (auto at = message.find(SLUG_PLACEHOLDER); at != std::string::npos)
        message.replace(at, SLUG_PLACEHOLDER.size(), product);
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

std::expected<void, std::string> usable_key(std::string_view key) {
    auto bytes = decode_exact(text::trim_unicode_space(key), fw::crypto::ED25519_KEY_BYTES);
    if (!bytes)
        return std::unexpected("the web-bundle key is not the base64 of a 32-byte Ed25519 key");
    if (fw::crypto::ed25519_small_order_key(
            std::span<const std::uint8_t, fw::crypto::ED25519_KEY_BYTES>(bytes->data(),
                                                                         bytes->size())))
        return std::unexpected("the web-bundle key is a small-order Ed25519 point, for which "
                               "forged signatures verify");
    return {};
}

bool verify(std::string_view key, std::string_view label, std::string_view product,
            std::string_view version, std::string_view sha256, std::string_view signature) {
    // The key signs what the program runs: one that any signature matches is no key.
    if (!usable_key(key))
        return false;
    return verify_message(key, signed_message(label, product, version, sha256), signature);
}

bool verify_message(std::string_view key, std::string_view message, std::string_view signature) {
    auto public_key = decode_exact(text::trim_unicode_space(key), fw::crypto::ED25519_KEY_BYTES);
    if (!public_key)
        return false;
    auto signature_bytes =
        decode_exact(text::trim_unicode_space(signature), fw::crypto::ED25519_SIGNATURE_BYTES);
    if (!signature_bytes)
        return false;
    return fw::crypto::ed25519_verify(
        std::span<const std::uint8_t, fw::crypto::ED25519_KEY_BYTES>(public_key->data(),
                                                                     public_key->size()),
        std::span<const std::uint8_t, fw::crypto::ED25519_SIGNATURE_BYTES>(signature_bytes->data(),
                                                                           signature_bytes->size()),
        fw::crypto::bytes_of(message));
}

} // namespace orvane_shell::bundle
