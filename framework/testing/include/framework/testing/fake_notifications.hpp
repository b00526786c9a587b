// A recording fake of desktop notifications for tests: what is shown, and actions a test fires.
#pragma once

#include <framework/core/notifications.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw::testing {

// Records what is shown and lets a test fire actions; `done` runs before show returns.
// Thread: any.
class FakeNotifications final : public Notifications {
  public:
    void show(const Notification& notification, ShowDone done = {}) override;
    std::expected<void, std::string> on_action(NotificationListener listener) override;

    // Makes every later show() fail with `message` (nullopt: succeed again).
    void fail_with(std::optional<std::string> message);
    std::vector<Notification> shown() const;
    // Calls the listener as the component would for a user action.
    void fire(const NotificationAction& action);

  private:
    mutable std::mutex mutex_;
    std::vector<Notification> shown_;
    std::optional<std::string> failure_;
    NotificationListener listener_;
};

} // namespace fw::testing
