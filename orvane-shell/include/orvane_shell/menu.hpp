// The application menu: building the menu bar, handling the events of its own items, and the
// items other parts of the shell change later (MenuState).
#pragma once

#include <framework/base/locked.hpp>
#include <framework/core/app.hpp>
#include <framework/core/menu.hpp>

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_shell::menu {

// Zoom factors of the View menu; index 4 is "Actual Size" and the start.
inline constexpr std::array<double, 9> ZOOMS = {0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75};
inline constexpr std::size_t ACTUAL_SIZE = 4;

// The menu items that other parts change, managed once by build().
// Thread: any; the handles carry their changes out on the main thread.
struct MenuState {
    MenuState(fw::MenuItemHandle restart_item, fw::MenuItemHandle launch_item,
              fw::MenuItemHandle beta_item)
        : restart(std::move(restart_item)), launch(std::move(launch_item)),
          beta(std::move(beta_item)) {}

    fw::MenuItemHandle restart;                // "Restart to Update", created disabled
    fw::MenuItemHandle launch;                 // "Open at Login" check item
    fw::MenuItemHandle beta;                   // "Get Beta Updates" check item
    fw::Locked<std::size_t> zoom{ACTUAL_SIZE}; // position in ZOOMS
};

// Builds the menu bar with `extra` placed in the App submenu right after "Open at Login", and
// manages MenuState. Thread: main (the menu hook).
std::expected<fw::Menu, std::string> build(const fw::AppHandle& app,
                                           std::vector<fw::MenuEntry> extra);

// Handles one menu event; false when `id` is none of the menu's own ids. Swallows every event
// (answers true) while the main window is missing. Thread: main.
bool on_event(const fw::AppHandle& app, std::string_view id);

// Sets or clears the "Open at Login" check mark; nothing when MenuState is not managed.
// Thread: any.
void login_changed(const fw::AppHandle& app, bool on);

// Pastes the clipboard as plain text into the focused element of the main window's page.
// Thread: main.
void PASTE_PLAIN(const fw::AppHandle& app);

} // namespace orvane_shell::menu
