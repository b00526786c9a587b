// The keychain on the Secret Service (libsecret).
#pragma once

#include <framework/core/keychain.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace fw::keychain {

// The Secret Service on the session bus (or libsecret's file backend when SECRET_BACKEND=file),
// items of a generic-password schema with the string attributes "service" and "account", in
// the default collection. Thread: made on the main thread; called on any other.
class SecretServiceKeychain final : public Keychain {
  public:
    // Made on the main thread, before any call.
    SecretServiceKeychain();
    std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                std::string_view account) override;
    std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                           std::string_view secret) override;
    std::expected<void, std::string> remove(std::string_view service,
                                            std::string_view account) override;
};

} // namespace fw::keychain
