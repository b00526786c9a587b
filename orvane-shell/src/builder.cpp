// The application builder with the shell's components and shared state, and the hand-over of
// the built-in web client to the web-bundle service.
#include "orvane_shell/auth.hpp"
#include "orvane_shell/bundle.hpp"
#include "orvane_shell/config.hpp"
#include "orvane_shell/downloads.hpp"
#include "orvane_shell/notes.hpp"
#include "orvane_shell/shell.hpp"
#include "orvane_shell/urls.hpp"

#include <framework/autostart.hpp>
#include <framework/badge.hpp>
#include <framework/components.hpp>
#include <framework/dbus_notifications.hpp>
#include <framework/deep_link.hpp>
#include <framework/gio_opener.hpp>
#include <framework/launcher_entry_badge.hpp>
#include <framework/linux_deep_links.hpp>
#include <framework/notifications.hpp>
#include <framework/opener.hpp>
#include <framework/updater.hpp>
#include <framework/xdg_autostart.hpp>

namespace orvane_shell {

std::shared_ptr<Bundles> take_assets(fw::AppContext& context) {
    auto builtin = std::exchange(context.assets, std::make_unique<fw::EmptyAssets>());
    auto selection = bundle::assets(std::move(builtin));
    context.assets = std::move(selection.assets);
    return selection.bundles;
}

fw::Builder builder(std::shared_ptr<Bundles> bundles) {
    fw::Builder app;
    // The sign-in state first, with its keychain read under way before anything else.
    auto sign_in = auth::Auth::create();
    auth::Auth::load(sign_in);

    // Components, in this order.
    app.component<fw::SingleInstance>(std::make_shared<fw::SingleInstance>(
        [](fw::AppHandle handle, std::vector<std::string> argv, std::string cwd) {
            on_second_instance(handle, argv, cwd);
        }));
    const Spec& spec = config::spec();
    auto deep_links = std::make_shared<fw::LinuxDeepLinks>();
    app.component<fw::DeepLinks>(deep_links, {}, fw::deep_link_setup(deep_links));
    auto notifications = std::make_shared<fw::DbusNotifications>(fw::DbusNotifications::Options{
        .app_name = std::string(spec.name), .desktop_entry = std::string(spec.identifier)});
    app.component<fw::Notifications>(
        notifications, "notification", {}, [notifications](fw::Invoke& invoke) {
            return fw::serve_notification_command(*notifications, invoke);
        });
    app.component<fw::Opener>(std::make_shared<fw::GioOpener>());
    app.component<fw::Autostart>(std::make_shared<fw::XdgAutostart>(fw::XdgAutostart::Options{
        .identifier = std::string(spec.identifier), .name = std::string(spec.name)}));
    // The application updater, set up from the configuration's "updater" entry.
    auto updater = std::make_shared<fw::updater::Component>();
    app.component<fw::updater::Component>(
        updater, {}, [updater](fw::AppHandle handle) { return updater->setup(handle); });
    app.component<fw::Badge>(std::make_shared<fw::LauncherEntryBadge>(
        fw::LauncherEntryBadge::Options{.desktop_id = std::string(spec.identifier)}));
    app.component<fw::WindowStateMemory>(std::make_shared<fw::WindowStateMemory>());

    // Shared state, in this order.
    app.manage(std::move(sign_in));
    app.manage(std::move(bundles));
    app.manage(std::make_shared<Notes>());
    app.manage(std::make_shared<Downloads>());
    return app;
}

} // namespace orvane_shell
