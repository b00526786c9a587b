// The notification component's page commands. Desktop notifications need no permission on
// Linux, so the permission queries always answer that they are allowed.
#include <framework/notifications.hpp>

namespace fw {

bool serve_notification_command(Notifications&, Invoke& invoke) {
    if (invoke.name == "is_permission_granted") {
        invoke.responder.resolve(true);
        return true;
    }
    if (invoke.name == "request_permission" || invoke.name == "permission_state") {
        invoke.responder.resolve("granted");
        return true;
    }
    return false;
}

} // namespace fw
