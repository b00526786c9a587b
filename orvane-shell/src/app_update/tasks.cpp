// The application's side of the update checks: the surroundings bound to the running
// application, the check tasks on the runtime and the notifications they show.
#include <cstdlib>
#include <exception>
#include <framework/log.hpp>
#include <framework/notifications.hpp>
#include <orvane_shell/app_update.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/menu.hpp>
#include <orvane_shell/updates.hpp>

namespace orvane_shell::app_update {
namespace {

// Runs a check 'delay' from now and, once it has ended, schedules the next one a period later.
void schedule(fw::AppHandle app, std::chrono::steady_clock::duration delay) {
    auto& runtime = app.runtime();
    runtime.after(delay, [app = std::move(app)] {
        try {
            check_once(app, false);
        } catch (const std::exception& error) { // reported; the next check still comes
            fw::log::line(std::string("app update check: ") + error.what());
        }
        schedule(app, period);
    });
}

} // namespace

Surroundings surroundings(const fw::AppHandle& app) {
    Surroundings around;
    around.name = std::string(config::spec().name);
    around.user_agent = user_agent();
    around.endpoint = [] { return updates::app_endpoint(); };
    around.updater = [app]() -> std::expected<fw::updater::UpdaterBuilder, std::string> {
        auto component = app.state<fw::updater::Component>();
        if (!component)
            return std::unexpected("the application updater is not registered");
        return component->builder();
    };
    around.say = [app](std::string_view text) { say(app, text); };
    around.log = fw::log::write;
    around.enable_restart = [app] {
        if (auto menu = app.state<menu::MenuState>())
            (void)menu->restart.set_enabled(true);
    };
    around.announce = [app](const Ready& ready) {
        (void)app.emit_raw(ready_event, ready.to_json());
    };
    return around;
}

void check_once(const fw::AppHandle& app, bool manual) {
    run_check(surroundings(app), manual);
}

void check(fw::AppHandle app, bool manual) {
    auto& runtime = app.runtime();
    runtime.spawn([app = std::move(app), manual] { check_once(app, manual); });
}

void start_checks(fw::AppHandle app) {
    if (std::getenv(off_switch) != nullptr)
        return;
    schedule(std::move(app), first_wait);
}

void say(const fw::AppHandle& app, std::string_view text) {
    auto component = app.state<fw::Notifications>();
    if (!component)
        return;
    fw::Notification notification;
    notification.title = std::string(config::spec().name);
    notification.body = std::string(text);
    // The component lives on the main thread.
    app.run_on_main_thread([component, notification = std::move(notification)] {
        (void)component->show(notification);
    });
}

} // namespace orvane_shell::app_update
