// The names of the application actions that carry the GTK backend's menu items.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fw::gtk {

// The action name of the menu item `id`, the `index`-th the menu bar made: item ids may hold
// characters that action names cannot. Thread: any (pure).
std::string menu_action_name(std::string_view id, std::size_t index);

} // namespace fw::gtk
