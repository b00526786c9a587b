// The alternate application icons: the icon table, the "Change App Icon" submenu, the choice
// kept in the user defaults and announced to the Dock tile plug-in, and the two page commands.
#pragma once

#include <framework/core/app.hpp>
#include <framework/core/command.hpp>
#include <framework/core/menu.hpp>

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_chat::icon {

struct Icon {
    std::string_view id;
    std::string_view label;
};

// The five icons in menu order; "deep" is the application's own icon and the default.
inline constexpr std::array<Icon, 5> ICONS = {{{"deep", "Deep Blue"},
                                               {"ink", "Ink"},
                                               {"midnight", "Midnight"},
                                               {"pale", "Pale Blue"},
                                               {"mist", "Mist"}}};
inline constexpr std::string_view DEFAULT_ICON = "deep";
// The user-defaults key that holds the choice (read by the Dock tile plug-in too).
inline constexpr std::string_view PREFERENCE_KEY = "AppIcon";
// Menu ids: the submenu, and the prefix of every icon item ("icon:deep", ...).
inline constexpr std::string_view SUBMENU_ID = "app-icon";
inline constexpr std::string_view ITEM_PREFIX = "icon:";

// The icon items of the submenu, in table order. Managed by submenu(). Thread: any; the
// handles carry their changes out on the main thread.
struct IconMenu {
    std::vector<std::pair<std::string, fw::MenuItemHandle>> items;
};

// True for exactly one of the five ids (case-sensitive).
bool valid(std::string_view id);
// The stored choice when it is a valid id, else "deep". Thread: any.
std::string current(const fw::AppHandle& app);
// Shows the icon `id` as the running application's icon (the main window's icon). Thread: main.
void apply(const fw::AppHandle& app, std::string_view id);
// The "Change App Icon" submenu with the stored choice marked; manages IconMenu. Thread: main.
std::expected<fw::Submenu, std::string> submenu(const fw::AppHandle& app);
// Handles an icon item ("icon:" + id); false for any other id. Thread: main.
bool on_menu(const fw::AppHandle& app, std::string_view id);
// Stores, applies and announces a valid choice, then marks exactly its item. Thread: main.
void choose(const fw::AppHandle& app, std::string_view name);
// The body of app_icon_set: hands the choice to the main thread and answers current().
std::expected<std::string, std::string> app_icon_set(const fw::AppHandle& app, std::string_view id);
// The application's command handler: serves "app_icon_get" and "app_icon_set".
bool handle_command(fw::Invoke& invoke);
// The names handle_command serves (the application's own commands), in table order.
std::span<const std::string_view> command_names();
// The broadcast notice of a new choice: the identifier followed by ".AppIconChanged".
std::string changed_notice();

// The platform layer: user defaults, broadcast notices and the running application's icon.
// The user defaults and the broadcast are the components registered as fw::UserDefaults and
// fw::Broadcast.
namespace imp {
std::optional<std::string> read(const fw::AppHandle& app, std::string_view key);
void write(const fw::AppHandle& app, std::string_view key, std::string_view value);
void announce(const fw::AppHandle& app, std::string_view name);
// Main thread only: the main window's icon from the image at `path`, or, without a path or
// when that image cannot be loaded, the application's own icon.
void dock_icon(const fw::AppHandle& app, const std::optional<std::filesystem::path>& path);
} // namespace imp

} // namespace orvane_chat::icon
