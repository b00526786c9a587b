// The actions behind the menu's own items, one file each, called by on_event.
#pragma once

#include <orvane_shell/menu.hpp>

#include <framework/core/app.hpp>
#include <framework/core/window.hpp>

#include <cstddef>
#include <string_view>

namespace orvane_shell::menu::detail {

// The index that the zoom item `id` moves `current` to.
std::size_t next_zoom(std::size_t current, std::string_view id);
// Moves the zoom index and sets the main window's zoom factor; nothing on a poisoned lock.
void zoom(MenuState& state, const fw::Window& main, std::string_view id);
// Switches between the stable and the beta channel and starts a quiet update check.
void toggle_beta(const fw::AppHandle& app, MenuState& state);
// Switches the login item and shows the state read back.
void toggle_login(const fw::AppHandle& app, MenuState& state);
// Opens the maker's help page with the default handler.
void open_help(const fw::AppHandle& app);

} // namespace orvane_shell::menu::detail
