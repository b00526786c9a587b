// The keychain: secrets kept by the desktop's secret store, found by service and account. The
// component interface.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Thread: any, except that every call may block on the secret store: never on the main thread.
class Keychain {
  public:
    virtual ~Keychain() = default;
    // The secret of the item, or nullopt when there is no such item.
    virtual std::expected<std::optional<std::string>, std::string>
    read(std::string_view service, std::string_view account) = 0;
    // Creates the item or replaces its secret.
    virtual std::expected<void, std::string>
    write(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // Deletes the item; deleting an item that is not there succeeds.
    virtual std::expected<void, std::string> remove(std::string_view service,
                                                    std::string_view account) = 0;
};

} // namespace fw
