// "Open at Login": switches the login item and keeps the check mark on the state read back.
#include "actions.hpp"

#include <framework/core/autostart.hpp>

namespace orvane_shell::menu {
namespace {

// A failed query, or no open-at-login component at all, counts as not enabled.
bool login_enabled(fw::Autostart* autostart) {
    if (autostart == nullptr)
        return false;
    auto enabled = autostart->is_enabled();
    return enabled && *enabled;
}

} // namespace

namespace detail {

void toggle_login(const fw::AppHandle& app, MenuState& state) {
    auto autostart = app.state<fw::Autostart>();
    if (autostart) {
        if (login_enabled(autostart.get()))
            (void)autostart->disable();
        else
            (void)autostart->enable();
    }
    (void)state.launch.set_checked(login_enabled(autostart.get()));
}

} // namespace detail

void login_changed(const fw::AppHandle& app, bool on) {
    if (auto state = app.state<MenuState>())
        (void)state->launch.set_checked(on);
}

} // namespace orvane_shell::menu
