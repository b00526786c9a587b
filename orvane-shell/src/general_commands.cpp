// Commands that need no service of their own: the notification permission answers, restart,
// and the web-bundle and update state.
#include "commands.hpp"

#include <orvane_shell/app_update.hpp>
#include <orvane_shell/bundle.hpp>

namespace orvane_shell::commands {

// Desktop notifications need no permission on this platform: nothing is asked of the system.
fw::Command notify_request() {
    return fw::command("notify_request", []() -> fw::Reply { return "granted"; });
}
fw::Command notify_permission() {
    return fw::command("notify_permission", []() -> fw::Reply { return "granted"; });
}

fw::Command bundle_restart() {
    return fw::command("bundle_restart", fw::arg::app, [](const fw::AppHandle& app) -> fw::Reply {
        app.restart();
        return nullptr;
    });
}

fw::Command bundle_info() {
    return fw::command("bundle_info", fw::arg::state<bundle::Bundles>("bundles"),
                       [](bundle::Bundles& bundles) -> fw::Reply {
                           return fw::RawJson{bundle::bundle_info(bundles).to_json()};
                       });
}

fw::Command update_state() {
    return fw::command("update_state", fw::arg::state<bundle::Bundles>("bundles"),
                       [](bundle::Bundles& bundles) -> fw::Reply {
                           return fw::RawJson{app_update::update_state(bundles)};
                       });
}

} // namespace orvane_shell::commands
