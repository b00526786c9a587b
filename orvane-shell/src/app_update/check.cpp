// One application-update check: its steps in order and every text it shows or writes.
#include <orvane_shell/app_update.hpp>

#include <framework/base/url.hpp>

#include <optional>

namespace orvane_shell::app_update {
namespace {

// A check's last report: shown when the check is manual by its end, or always; then the line
// that follows it on standard error, if any.
struct LastReport {
    explicit LastReport(std::string said, bool shown_always = false, std::string logged = {})
        : text(std::move(said)), always(shown_always), log_after(std::move(logged)) {}
    std::string text;
    bool always;
    std::string log_after;
};

asio::awaitable<std::optional<LastReport>> steps(Surroundings& around, const Manual& manual_flag);

} // namespace

asio::awaitable<void> run_check(Surroundings around, bool manual) {
    co_await run_check(std::move(around), std::make_shared<std::atomic<bool>>(manual));
}

namespace {

// The check's steps up to its last report, which is handed back to be shown once it has ended.
asio::awaitable<std::optional<LastReport>> steps(Surroundings& around, const Manual& manual_flag) {
    const std::string& name = around.name;
    // Read at every report: a manual request may join while the check runs.
    auto manual = [&manual_flag] { return manual_flag->load(); };

    // An update installed earlier in this run waits for the restart; no request is made.
    if (auto earlier = installed())
        co_return LastReport{name + " " + earlier->version + " is installed. Restart to use it."};

    auto endpoint = fw::Url::parse(around.endpoint());
    if (!endpoint) {
        around.log(name + ": app update endpoint: " + endpoint.error());
        co_return std::nullopt;
    }

    auto updater = [&]() -> std::expected<fw::updater::Updater, std::string> {
        auto builder = around.updater();
        if (!builder)
            return std::unexpected(builder.error());
        builder->endpoints({*endpoint})
            .header("User-Agent", std::string(around.user_agent))
            .timeout(REQUEST_LIMIT)
            .version_comparator(offered);
        return builder->build();
    }();
    if (!updater)
        co_return LastReport{"Couldn't check for updates (" + updater.error() + ").", false,
                             name + ": updater: " + updater.error()};

    auto update = co_await updater->check();
    if (!update) {
        around.log(name + ": update check: " + update.error());
        co_return LastReport{"Couldn't check for updates (" + update.error() + ")."};
    }
    if (!*update)
        co_return LastReport{"You have the latest " + name + "."};

    const auto& release = **update;
    const std::string& version = release.version();
    bool must = required(release.raw_json());
    if (manual())
        around.say("Downloading " + name + " " + version + "\u2026");

    if (auto done = co_await release.download_and_install(); !done) {
        around.log(name + ": update " + version + " didn't install: " + done.error());
        co_return LastReport{"The update didn't install (" + done.error() + ")."};
    }

    around.log(name + ": " + version + " installed; used from the next start");
    Ready ready{version, must};
    if (auto guard = installed_record().lock())
        **guard = ready;
    around.enable_restart();
    around.announce(ready);
    co_return LastReport{name + " " + version + " is ready. Choose Restart to Update in the " +
                             name + " menu" +
                             (must ? std::string(REQUIRED_SUFFIX) : std::string()) + ".",
                         must};
}

} // namespace

asio::awaitable<void> run_check(Surroundings around, Manual manual_flag) {
    auto last = co_await steps(around, manual_flag);
    // The check ends before its last report shows, so a request made once the user sees it
    // starts a new check; whether to show it is read as it ends, with the requests that joined.
    bool manual = around.end ? around.end() : manual_flag->load();
    if (!last)
        co_return;
    if (manual || last->always)
        around.say(last->text);
    if (!last->log_after.empty())
        around.log(last->log_after);
}

} // namespace orvane_shell::app_update
