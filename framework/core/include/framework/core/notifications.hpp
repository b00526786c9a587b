// Desktop notifications: the component interface and its page commands.
#pragma once

#include <framework/core/command.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// One notification as the application describes it.
struct Notification {
    std::int32_t id = 0;
    std::string title;
    std::string body;
};

// A user action on one of the application's notifications.
struct NotificationAction {
    // "tap" for a click on the notification's body; otherwise the action's own key.
    std::string action_id;
    // The application's id of the notification, when the component knows it.
    std::optional<std::int32_t> notification_id;
};

using NotificationListener = std::function<void(const NotificationAction&)>;
// The outcome of showing one notification: nothing, or the component's message.
using ShowDone = std::function<void(std::expected<void, std::string>)>;

// Thread: main (show and on_action are called there; listeners and ShowDone run there).
class Notifications {
  public:
    // The action id of a click on a notification's body.
    static constexpr std::string_view TAP = "tap";

    virtual ~Notifications() = default;
    // Shows one notification and returns without waiting for the notification server; `done`
    // (when set) learns the outcome once the server has answered.
    virtual void show(const Notification& notification, ShowDone done = {}) = 0;
    // Installs the listener for user actions, replacing an earlier one.
    virtual std::expected<void, std::string> on_action(NotificationListener listener) = 0;
};

// The component's page commands ("plugin:notification|NAME"): the permission queries, which
// always answer that notifications are allowed. False for any other name.
bool serve_notification_command(Notifications& notifications, Invoke& invoke);

} // namespace fw
