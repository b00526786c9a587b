// The web-bundle task: a check at start and then four hours after each report, with its
// report on standard error, to the page and in the menu.
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/menu.hpp>

#include <framework/base/json.hpp>
#include <framework/base/log.hpp>
#include <framework/base/runtime.hpp>

#include <cstdlib>
#include <exception>

namespace orvane_shell::bundle {

namespace {

constexpr std::chrono::seconds CHECK_PERIOD{14'400};

// A check that throws (out of memory, say) is reported like any failed one; the task goes on.
asio::awaitable<Outcome> check_reporting_exceptions(Bundles& bundles) {
    try {
        co_return co_await check(bundles);
    } catch (const std::exception& error) {
        co_return Outcome::failed(error.what());
    }
}

// The one task that checks: a check never starts while another runs.
asio::awaitable<void> run_checks(fw::AppHandle app, std::shared_ptr<Bundles> bundles) {
    for (;;) {
        report(app, co_await check_reporting_exceptions(*bundles));
        co_await fw::sleep_for(CHECK_PERIOD);
    }
}

} // namespace

void report(const fw::AppHandle& app, const Outcome& outcome) {
    switch (outcome.kind) {
    case Outcome::Kind::Nothing:
        return;
    case Outcome::Kind::Failed:
        fw::log::line("web bundle check: " + outcome.text);
        return;
    case Outcome::Kind::Ready:
        fw::log::line("web bundle " + outcome.text + " is ready for the next launch");
        break;
    }
    if (!app)
        return;
    fw::json::Writer payload;
    payload.begin_object().key("version").string(outcome.text).end_object();
    (void)app.emit_raw(READY_EVENT, payload.take());
    if (auto menu_state = app.state<menu::MenuState>())
        (void)menu_state->restart.set_enabled(true);
}

void start_checks(fw::AppHandle app, std::shared_ptr<Bundles> bundles) {
    if (std::getenv("ORVANE_NO_WEB_UPDATE") != nullptr)
        return;
    app.runtime().spawn(run_checks(app, std::move(bundles)));
}

} // namespace orvane_shell::bundle
