// The ids of the menu's own items, shared by the builder and the event handler.
#pragma once

#include <string_view>

namespace orvane_shell::menu::ids {

inline constexpr std::string_view CHECK_UPDATES = "check-updates";
inline constexpr std::string_view RESTART_UPDATE = "restart-update";
inline constexpr std::string_view BETA_UPDATES = "beta-updates";
inline constexpr std::string_view SETTINGS = "settings";
inline constexpr std::string_view LAUNCH_AT_LOGIN = "launch-at-login";
inline constexpr std::string_view PASTE_PLAIN = "paste-plain";
inline constexpr std::string_view RELOAD = "reload";
inline constexpr std::string_view ZOOM_RESET = "zoom-reset";
inline constexpr std::string_view ZOOM_IN = "zoom-in";
inline constexpr std::string_view ZOOM_OUT = "zoom-out";
inline constexpr std::string_view HELP = "help";

} // namespace orvane_shell::menu::ids
