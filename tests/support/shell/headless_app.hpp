// A headless application with the program's menu hook, menu-event hook and icon commands, on
// the testing backend; components are passed in (fakes or real ones).
#pragma once

#include <array>
#include <framework/app.hpp>
#include <framework/autostart.hpp>
#include <framework/broadcast.hpp>
#include <framework/fake_autostart.hpp>
#include <framework/fake_broadcast.hpp>
#include <framework/fake_notifications.hpp>
#include <framework/fake_opener.hpp>
#include <framework/notifications.hpp>
#include <framework/opener.hpp>
#include <framework/testing_backend.hpp>
#include <framework/user_defaults.hpp>
#include <menu_fixtures.hpp>
#include <orvane_chat/icon.hpp>
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/menu.hpp>
#include <shell/test_spec.hpp>

namespace menu_test {

inline const orvane_shell::Spec& test_spec() {
    static constexpr orvane_shell::Spec spec = shell_test::spec_with();
    orvane_shell::config::set(spec);
    return spec;
}

// A 2 x 2 window icon: red, green, blue and white, opaque.
inline constexpr std::array<std::uint8_t, 16> window_icon_rgba = {
    255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

struct Components {
    std::shared_ptr<fw::FakeAutostart> autostart = std::make_shared<fw::FakeAutostart>();
    std::shared_ptr<fw::FakeOpener> opener = std::make_shared<fw::FakeOpener>();
    std::shared_ptr<fw::FakeNotifications> notifications =
        std::make_shared<fw::FakeNotifications>();
    // Null: the icon support uses the desktop's (the key file and the session bus).
    std::shared_ptr<fw::UserDefaults> defaults;
    std::shared_ptr<fw::Broadcast> broadcast = std::make_shared<fw::FakeBroadcast>();
};

class HeadlessApp {
  public:
    explicit HeadlessApp(Components parts = {}, bool with_main_window = true)
        : components(std::move(parts)), backend(std::make_shared<fw::TestingBackend>()) {
        test_spec();
        fw::Builder builder;
        builder.manage<fw::Autostart>(components.autostart);
        builder.manage<fw::Opener>(components.opener);
        builder.manage<fw::Notifications>(components.notifications);
        if (components.defaults)
            builder.manage<fw::UserDefaults>(components.defaults);
        if (components.broadcast)
            builder.manage<fw::Broadcast>(components.broadcast);
        builder.menu([](fw::AppHandle building) -> std::expected<fw::Menu, std::string> {
            auto icons = orvane_chat::icon::submenu(building);
            if (!icons)
                return std::unexpected(icons.error());
            return orvane_shell::menu::build(building, {std::move(*icons)});
        });
        builder.on_menu_event([](fw::AppHandle running, const fw::MenuEvent& event) {
            if (!orvane_shell::menu::on_event(running, event.id))
                (void)orvane_chat::icon::on_menu(running, event.id);
        });
        builder.invoke_handler(orvane_chat::icon::handle_command);

        fw::AppContext context;
        context.config.product_name = "Orvane Chat";
        context.config.identifier = orvane_shell::build::identifier;
        context.package.package_name = "orvane-chat";
        context.window_icon = fw::RawImage{window_icon_rgba, 2, 2};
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

    fw::RecordedWindow& main() { return backend->windows.at("main"); }
    bool checked(const std::string& id) { return backend->menu_items.at(id).checked; }
    bool enabled(const std::string& id) { return backend->menu_items.at(id).enabled; }
    std::vector<std::string> posted() const {
        auto fake = std::dynamic_pointer_cast<fw::FakeBroadcast>(components.broadcast);
        return fake ? fake->posted() : std::vector<std::string>{};
    }

    Components components;
    std::shared_ptr<fw::TestingBackend> backend;
    std::optional<fw::App> app;
    fw::AppHandle handle;
    std::string build_error;
};

} // namespace menu_test
