// The components of the user's Linux desktop session, made as one set for the program.
#pragma once

#include <framework/core/desktop.hpp>

#include <string>

namespace fw::desktop {

// Who the session's components speak for.
struct SessionIdentity {
    std::string identifier; // the application identifier, also the .desktop file's name
    std::string name;       // the product name
};

// The components of the user's Linux desktop session: D-Bus notifications, badge and broadcast,
// GIO's default handlers, the XDG autostart entry, the Secret Service keychain and the key-file
// user defaults of the identifier. Nothing connects until a component is first used.
Desktop linux_session(const SessionIdentity& identity);

} // namespace fw::desktop
