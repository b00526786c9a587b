// A headless application with the program's own wiring (builder and hooks) on the testing
// backend; components are passed in (fakes or the desktop's own).
#pragma once

#include <orvane_chat/app.hpp>
#include <orvane_chat/icon.hpp>
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/menu.hpp>
#include <orvane_shell/shell.hpp>

#include <framework/core/app.hpp>
#include <framework/prefs/dbus_broadcast.hpp>
#include <framework/prefs/key_file_defaults.hpp>
#include <framework/testing/fake_desktop.hpp>
#include <framework/testing/testing_backend.hpp>

#include <menu_fixtures.hpp>
#include <shell/test_spec.hpp>

#include <array>

namespace menu_test {

inline const orvane_shell::Spec& test_spec() {
    static constexpr orvane_shell::Spec SPEC = shell_test::spec_with();
    orvane_shell::config::set(SPEC);
    return SPEC;
}

// A 2 x 2 window icon: red, green, blue and white, opaque.
inline constexpr std::array<std::uint8_t, 16> WINDOW_ICON_RGBA = {
    255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

struct Components {
    std::shared_ptr<fw::testing::FakeAutostart> autostart =
        std::make_shared<fw::testing::FakeAutostart>();
    std::shared_ptr<fw::testing::FakeOpener> opener = std::make_shared<fw::testing::FakeOpener>();
    std::shared_ptr<fw::testing::FakeNotifications> notifications =
        std::make_shared<fw::testing::FakeNotifications>();
    // Null: the desktop's own (the identifier's key file; the session bus, here the private bus
    // of the test environment).
    std::shared_ptr<fw::UserDefaults> defaults;
    std::shared_ptr<fw::Broadcast> broadcast = std::make_shared<fw::testing::FakeBroadcast>();
};

class HeadlessApp {
  public:
    explicit HeadlessApp(Components parts = {}, bool with_main_window = true)
        : components(std::move(parts)), backend(std::make_shared<fw::testing::TestingBackend>()) {
        test_spec();
        // The program's own wiring over fakes, with the components the test passes in; the
        // application is built (the menu hook runs) but not run, so the set-up hook does not
        // open the main window: open_main_window() does, when asked for.
        fw::testing::FakeDesktop fakes;
        fakes.autostart = components.autostart;
        fakes.opener = components.opener;
        fakes.notifications = components.notifications;
        fw::Desktop desktop = fakes.components();
        desktop.user_defaults =
            components.defaults ? components.defaults
                                : std::make_shared<fw::prefs::KeyFileDefaults>(
                                      fw::prefs::KeyFileDefaults::file_for(test_spec().identifier));
        desktop.broadcast = components.broadcast ? components.broadcast
                                                 : std::make_shared<fw::prefs::DbusBroadcast>();
        // No application updater: a check reports that it has none, and no request leaves.
        desktop.updater = nullptr;
        auto bundles = std::make_shared<orvane_shell::Bundles>();
        fw::Builder builder = orvane_shell::builder(bundles, std::move(desktop));
        orvane_chat::install(builder, bundles);

        fw::AppContext context;
        context.config.product_name = "Orvane Chat";
        context.config.identifier = orvane_shell::build::identifier;
        context.package.package_name = "orvane-chat";
        context.window_icon = fw::RawImage{WINDOW_ICON_RGBA, 2, 2};
        auto built = builder.build(std::move(context), backend);
        if (!built) {
            build_error = built.error();
            return;
        }
        app.emplace(std::move(*built));
        handle = app->handle();
        if (with_main_window)
            open_main_window();
    }

    void open_main_window() {
        fw::WindowConfig config;
        config.label = "main";
        (void)handle.create_window(std::move(config));
    }

    fw::testing::RecordedWindow& main() { return backend->windows.at("main"); }
    bool checked(const std::string& id) { return backend->menu_items.at(id).checked; }
    bool enabled(const std::string& id) { return backend->menu_items.at(id).enabled; }
    std::vector<std::string> posted() const {
        auto fake = std::dynamic_pointer_cast<fw::testing::FakeBroadcast>(components.broadcast);
        return fake ? fake->posted() : std::vector<std::string>{};
    }

    Components components;
    std::shared_ptr<fw::testing::TestingBackend> backend;
    std::optional<fw::App> app;
    fw::AppHandle handle;
    std::string build_error;
};

} // namespace menu_test
