// A fake of broadcast notifications for tests: records posted names and calls in-process
// subscribers at once.
#pragma once

#include <framework/core/broadcast.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fw::testing {

// Records posted names and calls in-process subscribers at once. Thread: any.
class FakeBroadcast final : public Broadcast {
  public:
    std::expected<void, std::string> post(std::string_view name) override;
    std::expected<Subscription, std::string> subscribe(std::string_view name,
                                                       std::function<void()> on_notice) override;
    std::vector<std::string> posted() const;

  private:
    struct Listener {
        int id;
        std::string name;
        std::function<void()> on_notice;
    };
    mutable std::mutex mutex_;
    std::vector<std::string> posted_;
    std::vector<Listener> listeners_;
    int next_id_ = 0;
};

} // namespace fw::testing
