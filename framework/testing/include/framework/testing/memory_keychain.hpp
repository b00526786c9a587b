// An in-memory keychain for tests, with injectable failures and delays and a log of calls.
#pragma once

#include <framework/core/keychain.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::testing {

// Items in memory, for tests: failures can be injected and every call is logged (without the
// secrets). Thread: any.
class MemoryKeychain final : public Keychain {
  public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                std::string_view account) override;
    std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                           std::string_view secret) override;
    std::expected<void, std::string> remove(std::string_view service,
                                            std::string_view account) override;

    // Makes every later call fail with `message` (nullopt: succeed again).
    void fail_with(std::optional<std::string> message);
    // Makes every later call wait this long first (to test callers that race with it).
    void delay_calls(std::chrono::milliseconds delay);
    // Puts an item in place directly.
    void put(std::string service, std::string account, std::string secret);
    std::optional<std::string> secret(const std::string& service, const std::string& account) const;
    // "read", "write" or "remove" per call, in order.
    std::vector<std::string> calls() const;

  private:
    void before_call(std::string kind);
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::optional<std::string> failure_;
    std::chrono::milliseconds delay_{0};
    std::vector<std::string> calls_;
};

} // namespace fw::testing
