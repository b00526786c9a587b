// The application's side of the update checks: the surroundings bound to the running
// application, the check tasks on the runtime (one at a time; later requests join it) and the
// notifications they show.
#include <orvane_shell/app_update.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/menu.hpp>
#include <orvane_shell/updates.hpp>

#include <framework/base/log.hpp>
#include <framework/base/runtime.hpp>
#include <framework/core/notifications.hpp>

#include <cstdlib>
#include <exception>
#include <mutex>

namespace orvane_shell::app_update {
namespace {

// The check in progress and what waits for its end. Thread: any, under the gate's mutex.
struct InFlight {
    Manual manual;
    std::vector<std::function<void()>> then;
};

struct Gate {
    std::mutex mutex;
    std::shared_ptr<InFlight> running;
};

Gate& gate() {
    static auto* instance = new Gate; // never destroyed: tasks may end while the process exits
    return *instance;
}

// Opens the gate when the check's task ends, also when the runtime drops it unfinished.
struct Release {
    std::shared_ptr<InFlight> flight;
    ~Release();
};

// Closes the gate, unless a newer check holds it already. Under the gate's mutex.
void close_gate(const std::shared_ptr<InFlight>& flight) {
    if (gate().running == flight)
        gate().running.reset();
}

Release::~Release() {
    std::lock_guard lock(gate().mutex);
    close_gate(flight);
}

asio::awaitable<void> run_in_flight(fw::AppHandle app, std::shared_ptr<InFlight> flight) {
    Release release{flight};
    // The gate closes as the check ends, before its last report shows: a request made after
    // the user has seen it starts a new check instead of joining one that has nothing more to
    // say. Whether it reports is read then too, with every request that joined before.
    Surroundings around = surroundings(app);
    around.end = [flight] {
        std::lock_guard lock(gate().mutex);
        close_gate(flight);
        return flight->manual->load();
    };
    try {
        co_await run_check(std::move(around), flight->manual);
    } catch (const std::exception& error) { // reported; what waits for the check still runs
        fw::log::line(std::string("app update check: ") + error.what());
    }
    std::vector<std::function<void()>> then;
    {
        std::lock_guard lock(gate().mutex);
        close_gate(flight);
        then.swap(flight->then);
    }
    for (auto& next : then)
        next();
}

// Starts a check, or joins the one in progress; `then` runs once that check has ended.
void request(const fw::AppHandle& app, bool manual, std::function<void()> then) {
    std::shared_ptr<InFlight> started;
    {
        std::lock_guard lock(gate().mutex);
        if (auto& running = gate().running) {
            if (manual)
                running->manual->store(true);
            if (then)
                running->then.push_back(std::move(then));
            return;
        }
        started = std::make_shared<InFlight>();
        started->manual = std::make_shared<std::atomic<bool>>(manual);
        if (then)
            started->then.push_back(std::move(then));
        gate().running = started;
    }
    app.runtime().spawn(run_in_flight(app, std::move(started)));
}

// Asks for a check 'delay' from now and, once it has ended, schedules the next one a period
// later.
void schedule(fw::AppHandle app, std::chrono::steady_clock::duration delay) {
    auto& runtime = app.runtime();
    runtime.after(
        delay, [app = std::move(app)] { request(app, false, [app] { schedule(app, PERIOD); }); });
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
        (void)app.emit_raw(READY_EVENT, ready.to_json());
    };
    return around;
}

asio::awaitable<void> check_once(fw::AppHandle app, Manual manual) {
    co_await run_check(surroundings(app), std::move(manual));
}

void check(fw::AppHandle app, bool manual) {
    request(app, manual, {});
}

void start_checks(fw::AppHandle app) {
    if (std::getenv(OFF_SWITCH) != nullptr)
        return;
    schedule(std::move(app), FIRST_WAIT);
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
        component->show(notification); // a failure to show it is dropped
    });
}

} // namespace orvane_shell::app_update
