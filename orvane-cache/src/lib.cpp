// The "orvane-cache" plugin: where the database lives, the worker it starts and the command
// handler that hands the twelve commands to it.
#include <orvane_cache/commands.hpp>
#include <orvane_cache/lib.hpp>
#include <orvane_cache/worker.hpp>

namespace orvane_cache {

namespace {

// Set-up hook: the database goes to "cache/chat.sqlite3" in the per-application directory, or
// into memory when that directory cannot be resolved. The store opens later, on the worker.
std::expected<void, std::string> set_up(fw::AppHandle app, CacheLimits limits) {
    std::optional<std::filesystem::path> path;
    if (auto dir = app.paths().app_data_dir())
        path = *dir / "cache" / "chat.sqlite3";
    app.manage(std::make_shared<Cache>(Cache::spawn(std::move(path), limits)));
    return {};
}

} // namespace

fw::Plugin init_with(CacheLimits limits) {
    return fw::Plugin{
        .name = std::string(PLUGIN_NAME),
        .setup = [limits](fw::AppHandle app) { return set_up(std::move(app), limits); },
        .handler = handle,
    };
}

} // namespace orvane_cache
