// A fake of the deep-link component for tests: set launch URLs and fire URL events.
#pragma once

#include <framework/base/json.hpp>
#include <framework/core/deep_link.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw::testing {

// Thread: any.
class FakeDeepLinks final : public DeepLinks {
  public:
    std::expected<void, std::string> configure(const Json& settings) override;
    std::expected<std::optional<std::vector<std::string>>, std::string> launch_urls() override;
    void listen(DeepLinkListener listener) override;

    void set_launch_urls(std::expected<std::optional<std::vector<std::string>>, std::string> urls);
    // Sends one event with the payload as given (any JSON text, valid or not).
    void fire(std::string payload);
    Json settings() const;

  private:
    mutable std::mutex mutex_;
    Json settings_;
    std::expected<std::optional<std::vector<std::string>>, std::string> launch_ = std::nullopt;
    DeepLinkListener listener_;
};

} // namespace fw::testing
