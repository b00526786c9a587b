// Notifications from the page: the remembered in-app path of each notification, the command
// `notify`, and the click that brings the main window forward and tells the page.
#pragma once

#include <framework/base/locked.hpp>
#include <framework/core/app.hpp>
#include <framework/core/notifications.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_shell {

// The event of a click on a notification; its payload is Clicked.
inline constexpr std::string_view CLICKED_EVENT = "orvane://notification-clicked";

// Managed state for the life of the application. Thread: any; the two locks are taken one
// after the other, the counter first, never both at once.
struct Notes {
    fw::Locked<std::map<std::int32_t, std::optional<std::string>>> urls;
    fw::Locked<std::int32_t> last_id;
};

struct Clicked {
    std::int32_t id = 0;
    std::optional<std::string> url;
    fw::Json to_json() const;
};

namespace notes {
// Limits of what is shown and remembered.
inline constexpr std::size_t TITLE_CHARS = 200;
inline constexpr std::size_t BODY_CHARS = 500;
inline constexpr std::size_t PRUNE_ABOVE = 200;
inline constexpr std::int32_t KEEP_SPAN = 100;

// The first `count` Unicode characters of `text`; never splits a character.
std::string cut(std::string_view text, std::size_t count);
// The path to remember for a notification: `url` when it begins with "/".
std::optional<std::string> remembered_path(const std::optional<std::string>& url);
// Keeps only the ids greater than new_id - 100 (32-bit, wrapping) once the map has grown past
// 200 entries.
void prune(std::map<std::int32_t, std::optional<std::string>>& urls, std::int32_t new_id);
} // namespace notes

// The answer of `notify`: the new id, or an error text.
using NotifyAnswer = std::function<void(std::expected<std::int32_t, std::string>)>;

// Shows one notification and remembers its path. `answer` runs once the notification server
// has answered (on the component's thread), or at once when the counter's lock is poisoned.
void notify(fw::Notifications& component, Notes& notes, std::string_view title,
            std::string_view body, const std::optional<std::string>& url, NotifyAnswer answer);
// The notification component's action listener.
void on_notification_action(const fw::AppHandle& app, const fw::NotificationAction& action);
// A click on notification `id`: the main window comes forward and the page is told.
void notification_tapped(const fw::AppHandle& app, std::int32_t id);

} // namespace orvane_shell
