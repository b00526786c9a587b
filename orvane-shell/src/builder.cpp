// The application builder with the shell's components (passed in) and shared state, and the
// hand-over of the built-in web client to the web-bundle service.
#include <orvane_shell/auth.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/downloads.hpp>
#include <orvane_shell/notes.hpp>
#include <orvane_shell/shell.hpp>
#include <orvane_shell/urls.hpp>

#include <framework/core/autostart.hpp>
#include <framework/core/badge.hpp>
#include <framework/core/broadcast.hpp>
#include <framework/core/components.hpp>
#include <framework/core/deep_link.hpp>
#include <framework/core/notifications.hpp>
#include <framework/core/opener.hpp>
#include <framework/core/user_defaults.hpp>
#include <framework/updater/updater.hpp>

namespace orvane_shell {

std::shared_ptr<Bundles> take_assets(fw::AppContext& context) {
    auto builtin = std::exchange(context.assets, std::make_unique<fw::EmptyAssets>());
    auto selection = bundle::assets(std::move(builtin));
    context.assets = std::move(selection.assets);
    return selection.bundles;
}

namespace {

// Registers `component` under its interface; a component left empty is not registered.
template <class Interface>
void add(fw::Builder& app, std::shared_ptr<Interface> component, std::string name = {},
         fw::SetupHook setup = {}, std::function<bool(fw::Invoke&)> handler = {}) {
    if (component)
        app.component<Interface>(std::move(component), std::move(name), std::move(setup),
                                 std::move(handler));
}

} // namespace

fw::Builder builder(std::shared_ptr<Bundles> bundles, fw::Desktop desktop) {
    fw::Builder app;
    // The sign-in state first, with its keychain read under way before anything else.
    auto sign_in = auth::Auth::create(std::move(desktop.keychain));
    auth::Auth::load(sign_in);

    // Components, in this order.
    app.component<fw::SingleInstance>(std::make_shared<fw::SingleInstance>(
        [](fw::AppHandle handle, std::vector<std::string> argv, std::string cwd) {
            on_second_instance(handle, argv, cwd);
        }));
    // Ends the program here when no spec was registered.
    (void)config::spec();
    add(app, std::move(desktop.deep_links), {}, std::move(desktop.deep_links_setup));
    auto notifications = desktop.notifications;
    add(app, std::move(desktop.notifications), "notification", {},
        [notifications](fw::Invoke& invoke) {
            return fw::serve_notification_command(*notifications, invoke);
        });
    add(app, std::move(desktop.opener));
    add(app, std::move(desktop.autostart));
    // The application updater, set up from the configuration's "updater" entry.
    auto updater = desktop.updater;
    add(app, std::move(desktop.updater), {},
        [updater](fw::AppHandle handle) { return updater->setup(handle); });
    add(app, std::move(desktop.badge));
    add(app, std::move(desktop.window_state));
    // The icon choice is kept in the user defaults and announced by broadcast.
    add(app, std::move(desktop.user_defaults));
    add(app, std::move(desktop.broadcast));

    // Shared state, in this order.
    app.manage(std::move(sign_in));
    app.manage(std::move(bundles));
    app.manage(std::make_shared<Notes>());
    app.manage(std::make_shared<Downloads>());
    return app;
}

} // namespace orvane_shell
