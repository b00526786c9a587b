// Desktop notifications on the freedesktop notification service (org.freedesktop.Notifications
// over GDBus).
#pragma once

#include <framework/core/notifications.hpp>

#include <chrono>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace fw::desktop {

// org.freedesktop.Notifications on the session bus, through asynchronous calls only: a slow
// server never holds up the main loop. A click on the body arrives as the action "default" and
// is reported as "tap"; signals about notifications that this object did not show are ignored.
// Thread: main (see Notifications).
class DbusNotifications final : public Notifications {
  public:
    struct Options {
        std::string app_name{};      // shown by the server as the sender
        std::string desktop_entry{}; // the installed .desktop file's name without ".desktop"
        // The bus to use; null means the session bus, connected on first use.
        GDBusConnection* connection = nullptr;
        std::chrono::milliseconds call_timeout{5000};
    };

    explicit DbusNotifications(Options options);
    ~DbusNotifications() override;
    DbusNotifications(const DbusNotifications&) = delete;
    DbusNotifications& operator=(const DbusNotifications&) = delete;

    void show(const Notification& notification, ShowDone done = {}) override;
    std::expected<void, std::string> on_action(NotificationListener listener) override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace fw::desktop
