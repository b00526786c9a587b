// Action names for menu items.
#include <framework/gtk/gtk_menu_actions.hpp>

namespace fw::gtk {

std::string menu_action_name(std::string_view id, std::size_t index) {
    // "item<N>-" keeps names unique; the rest keeps them readable in a debugger.
    std::string name = "item" + std::to_string(index) + "-";
    for (char c : id) {
        bool valid = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.';
        name += valid ? c : '-';
    }
    return name;
}

} // namespace fw::gtk
