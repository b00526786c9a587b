// One application-update check: its steps in order and every text it shows or writes.
#include <framework/url.hpp>
#include <orvane_shell/app_update.hpp>

namespace orvane_shell::app_update {

asio::awaitable<void> run_check(Surroundings around, bool manual) {
    co_await run_check(std::move(around), std::make_shared<std::atomic<bool>>(manual));
}

asio::awaitable<void> run_check(Surroundings around, Manual manual_flag) {
    const std::string& name = around.name;
    // Read at every report: a manual request may join while the check runs.
    auto manual = [&manual_flag] { return manual_flag->load(); };

    // An update installed earlier in this run waits for the restart; no request is made.
    if (auto earlier = installed()) {
        if (manual())
            around.say(name + " " + earlier->version + " is installed. Restart to use it.");
        co_return;
    }

    auto endpoint = fw::Url::parse(around.endpoint());
    if (!endpoint) {
        around.log(name + ": app update endpoint: " + endpoint.error());
        co_return;
    }

    auto updater = [&]() -> std::expected<fw::updater::Updater, std::string> {
        auto builder = around.updater();
        if (!builder)
            return std::unexpected(builder.error());
        builder->endpoints({*endpoint})
            .header("User-Agent", std::string(around.user_agent))
            .timeout(request_limit)
            .version_comparator(offered);
        return builder->build();
    }();
    if (!updater) {
        if (manual())
            around.say("Couldn't check for updates (" + updater.error() + ").");
        around.log(name + ": updater: " + updater.error());
        co_return;
    }

    auto update = co_await updater->check();
    if (!update) {
        around.log(name + ": update check: " + update.error());
        if (manual())
            around.say("Couldn't check for updates (" + update.error() + ").");
        co_return;
    }
    if (!*update) {
        if (manual())
            around.say("You have the latest " + name + ".");
        co_return;
    }

    const auto& release = **update;
    const std::string& version = release.version();
    bool must = required(release.raw_json());
    if (manual())
        around.say("Downloading " + name + " " + version + "\u2026");

    if (auto done = co_await release.download_and_install(); !done) {
        around.log(name + ": update " + version + " didn't install: " + done.error());
        if (manual())
            around.say("The update didn't install (" + done.error() + ").");
        co_return;
    }

    around.log(name + ": " + version + " installed; used from the next start");
    Ready ready{version, must};
    if (auto guard = installed_record().lock())
        **guard = ready;
    around.enable_restart();
    around.announce(ready);
    if (manual() || must)
        around.say(name + " " + version + " is ready. Choose Restart to Update in the " + name +
                   " menu" + (must ? std::string(required_suffix) : std::string()) + ".");
}

} // namespace orvane_shell::app_update
