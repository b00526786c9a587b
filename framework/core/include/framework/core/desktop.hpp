// The platform components an application registers, passed in as one set: the desktop
// session's own for the program (linux_session, framework/desktop), fakes for tests
// (FakeDesktop, framework/testing).
#pragma once

#include <framework/core/app.hpp>
#include <framework/core/components.hpp>

#include <memory>

namespace fw {

class Autostart;
class Badge;
class Broadcast;
class DeepLinks;
class Keychain;
class Notifications;
class Opener;
class UserDefaults;
namespace updater {
class Component;
}

// Every member is set by its maker; a test may empty one to leave that component out. Thread:
// made and registered on the main thread; each component says where it may be used.
struct Desktop {
    std::shared_ptr<DeepLinks> deep_links;
    // The deep-link component's set-up while the application is built: its settings and the
    // launch arguments.
    SetupHook deep_links_setup;
    std::shared_ptr<Notifications> notifications;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<Autostart> autostart;
    std::shared_ptr<updater::Component> updater;
    std::shared_ptr<Badge> badge;
    std::shared_ptr<WindowStateMemory> window_state;
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<UserDefaults> user_defaults;
    std::shared_ptr<Broadcast> broadcast;
};

} // namespace fw
