// Broadcast notifications as D-Bus session-bus signals.
#pragma once

#include <framework/core/broadcast.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace fw::prefs {

// The session-bus broadcast; connects on first use. Thread: any.
class DbusBroadcast final : public Broadcast {
  public:
    DbusBroadcast();
    ~DbusBroadcast() override;
    DbusBroadcast(const DbusBroadcast&) = delete;
    DbusBroadcast& operator=(const DbusBroadcast&) = delete;

    std::expected<void, std::string> post(std::string_view name) override;
    std::expected<Subscription, std::string> subscribe(std::string_view name,
                                                       std::function<void()> on_notice) override;

  private:
    struct Bus;
    std::expected<Bus*, std::string> bus();
    std::mutex mutex_;
    Bus* bus_ = nullptr;
};

} // namespace fw::prefs
