// The notification component's page commands. Desktop notifications need no permission on
// Linux, so the permission queries always answer that they are allowed.
#include <framework/core/notifications.hpp>

namespace fw {

bool serve_notification_command(Notifications&, Invoke& invoke) {
    static const CommandTable commands{
        command("is_permission_granted", []() -> Reply { return true; }),
        command("request_permission", []() -> Reply { return "granted"; }),
        command("permission_state", []() -> Reply { return "granted"; }),
    };
    return commands(invoke);
}

} // namespace fw
