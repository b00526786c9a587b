// The set of fakes handed to the application's builder.
#include <framework/testing/fake_desktop.hpp>
#include <framework/updater/updater.hpp>

namespace fw::testing {

Desktop FakeDesktop::components() const {
    // Each call makes a new updater component and window-state memory, while the fakes are shared,
    // so a test sees through its own pointers whatever the application did to them.
    return Desktop{
        .deep_links = deep_links,
        .deep_links_setup = [links =
                                 deep_links](AppHandle app) -> std::expected<void, std::string> {
            return links->configure(deep_link_settings(app.config()));
        },
        .notifications = notifications,
        .opener = opener,
        .autostart = autostart,
        .updater = std::make_shared<updater::Component>(),
        .badge = badge,
        .window_state = std::make_shared<WindowStateMemory>(),
        .keychain = keychain,
        .user_defaults = user_defaults,
        .broadcast = broadcast,
    };
}

} // namespace fw::testing
