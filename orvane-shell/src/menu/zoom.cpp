// Zoom of the main window's page in the fixed steps of ZOOMS.
#include "actions.hpp"
#include "ids.hpp"

#include <algorithm>

namespace orvane_shell::menu::detail {

std::size_t next_zoom(std::size_t current, std::string_view id) {
    const std::size_t last = ZOOMS.size() - 1;
    if (id == ids::ZOOM_IN)
        return std::min(current + 1, last);
    if (id == ids::ZOOM_OUT)
        return current == 0 ? 0 : std::min(current - 1, last);
    return ACTUAL_SIZE;
}

void zoom(MenuState& state, const fw::Window& main, std::string_view id) {
    auto index = state.zoom.lock();
    if (!index)
        return; // a broken lock turns the zoom items off for good
    **index = next_zoom(**index, id);
    // Set also when the index did not move; the lock stays held so two steps never interleave.
    (void)main.set_zoom(ZOOMS[**index]);
}

} // namespace orvane_shell::menu::detail
