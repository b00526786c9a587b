// Dispatches the events of the menu's own items to their actions.
#include "actions.hpp"
#include "ids.hpp"

#include <orvane_shell/app_update.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/shell.hpp>

#include <framework/base/json.hpp>

namespace orvane_shell::menu {

bool on_event(const fw::AppHandle& app, std::string_view id) {
    auto main = app.window(main_label);
    if (!main)
        return true; // without the main window every menu event is swallowed
    auto state = app.state<MenuState>();

    if (id == ids::help) {
        detail::open_help(app);
    } else if (id == ids::zoom_in || id == ids::zoom_out || id == ids::zoom_reset) {
        if (state)
            detail::zoom(*state, *main, id);
    } else if (id == ids::paste_plain) {
        paste_plain(app);
    } else if (id == ids::reload) {
        (void)main->eval("location.reload()");
    } else if (id == ids::beta_updates) {
        if (state)
            detail::toggle_beta(app, *state);
    } else if (id == ids::check_updates) {
        app_update::check(app, true);
    } else if (id == ids::settings) {
        focus_main(app);
        (void)app.emit("orvane://open",
                       fw::Json{{"path", std::string(config::spec().settings_path)}});
    } else if (id == ids::launch_at_login) {
        if (state)
            detail::toggle_login(app, *state);
    } else if (id == ids::restart_update) {
        app.restart();
    } else {
        return false;
    }
    return true;
}

void paste_plain(const fw::AppHandle& app) {
    if (auto main = app.window(main_label))
        (void)main->paste_as_plain_text();
}

} // namespace orvane_shell::menu
