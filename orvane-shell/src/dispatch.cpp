// Command dispatch: the application's own names go to its handler, every other plain name to
// the shell's table of commands.
#include "commands.hpp"

#include <orvane_shell/shell.hpp>

#include <utility>

namespace orvane_shell {
namespace {

// The names the shell serves. A module whose commands are not built in leaves its names out,
// and they answer "not found" like any unserved name.
const fw::CommandTable& shell_commands() {
    static const fw::CommandTable table{
        commands::notify(),
        commands::set_badge(),
        commands::notify_request(),
        commands::open_external(),
        commands::autostart_get(),
        commands::autostart_set(),
        commands::notify_permission(),
        commands::bundle_restart(),
        commands::auth_begin(),
        commands::auth_cancel(),
        commands::auth_set_token(),
        commands::auth_token(),
        commands::bundle_info(),
        commands::update_state(),
    };
    return table;
}

} // namespace

fw::CommandHandler handler(std::span<const std::string_view> app_commands,
                           fw::CommandHandler app_handler) {
    std::vector<std::string_view> names(app_commands.begin(), app_commands.end());
    return [names = std::move(names), app_handler = std::move(app_handler)](fw::Invoke& invoke) {
        for (auto name : names)
            if (invoke.name == name)
                return app_handler && app_handler(invoke);
        return shell_handler(invoke);
    };
}

bool shell_handler(fw::Invoke& invoke) {
    return shell_commands()(invoke);
}

} // namespace orvane_shell
