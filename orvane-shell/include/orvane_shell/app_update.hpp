// Application self-update: the periodic and manual checks through the updater component, their
// reports to the user, the page and the menu, and the update installed in this run.
#pragma once

#include <framework/base/json.hpp>
#include <framework/base/locked.hpp>
#include <framework/core/app.hpp>
#include <framework/core/context.hpp>
#include <framework/updater/updater.hpp>

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_shell::bundle {
struct Bundles;
}

namespace orvane_shell::app_update {

// An installed application update. A plain value: any thread.
struct Ready {
    std::string version; // canonical semantic version of the installed release
    bool required = false;
    // {"version","required"} in this order, compact.
    std::string to_json() const;
    friend bool operator==(const Ready&, const Ready&) = default;
};

inline constexpr std::string_view READY_EVENT = "orvane://app-update-ready";
inline constexpr const char* OFF_SWITCH = "ORVANE_NO_APP_UPDATE";
inline constexpr std::chrono::seconds FIRST_WAIT{20};
inline constexpr std::chrono::seconds PERIOD{21600};
inline constexpr std::chrono::seconds REQUEST_LIMIT{300};
inline constexpr std::string_view REQUIRED_SUFFIX = " soon: this update is required";

// INSTALLED: the update installed in this run. Thread: any; held only to copy or replace.
fw::Locked<std::optional<Ready>>& installed_record();
// A copy of INSTALLED; nullopt when nothing was installed or its lock is broken.
std::optional<Ready> installed();

// Whether `release` is offered to an installation running `current`: they differ in any of
// major, minor, patch, pre-release or build metadata.
bool offered(const fw::SemVer& current, const fw::SemVer& release);
// True exactly when the manifest is an object whose member "required" is the JSON true.
bool required(const fw::Json& manifest);

// What one check talks to. Production binds it to the application; tests bind it to a local
// server and recorders. Thread: the check's own.
struct Surroundings {
    std::string name;                      // the product name N
    std::string user_agent;                // the request header's value
    std::function<std::string()> endpoint; // the manifest address with placeholders
    std::function<std::expected<fw::updater::UpdaterBuilder, std::string>()> updater;
    std::function<void(std::string_view)> say;  // one notification body
    std::function<void(std::string_view)> log;  // one standard-error line, no line break
    std::function<void()> enable_restart;       // Restart to Update
    std::function<void(const Ready&)> announce; // the event to every page
    // The check has ended, just before its last report: answers whether it is manual now.
    // Unset: the check's own flag answers.
    std::function<bool()> end;
};

// Whether a check tells the user what it finds: set by the request that started it and by every
// manual request that joined it while it ran, so a click of "Check for Updates…" during an
// automatic check gets the notifications from then on. Thread: any.
using Manual = std::shared_ptr<std::atomic<bool>>;

// One check with the given surroundings (the steps and texts of check_once). It suspends, never
// holds a thread, while its requests wait.
asio::awaitable<void> run_check(Surroundings around, Manual manual);
asio::awaitable<void> run_check(Surroundings around, bool manual);

// The surroundings of the running application.
Surroundings surroundings(const fw::AppHandle& app);

// One check: reports through notifications, standard error, INSTALLED, the menu and the event;
// never fails towards its caller.
asio::awaitable<void> check_once(fw::AppHandle app, Manual manual);
// Asks for a check and returns at once: starts one on the runtime, or joins the check already
// running (there is never more than one), which then shows its notifications when `manual`.
void check(fw::AppHandle app, bool manual);
// Starts the periodic checks (20 s, then 6 h after the end of each) unless ORVANE_NO_APP_UPDATE
// is present. Returns at once. A periodic check that comes while another runs joins it.
void start_checks(fw::AppHandle app);
// Shows one notification titled with the product name; failures are dropped. Thread: any.
void say(const fw::AppHandle& app, std::string_view text);

// The answer of the command `update_state`: {"web": staged or null, "app": Ready or null}.
std::string update_state(bundle::Bundles& bundles);

} // namespace orvane_shell::app_update
