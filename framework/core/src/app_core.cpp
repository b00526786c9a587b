// The application's shared core: managed state, windows, menu ids and the backend's events.
#include "app_core.hpp"

#include "main_thread_call.hpp"

#include <framework/core/components.hpp>

#include <cstdlib>
#include <tuple>
#include <utility>

namespace fw {

namespace {

// Reads the executable's path from /proc/self/exe; if that fails, the result is an empty path. A
// "resources" folder beside the executable wins; otherwise, for /usr/bin/app the result is
// /usr/share/<package_name>/resources, and that path is not checked.
std::filesystem::path find_resources(const std::string& package_name) {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    auto dir = exe.parent_path();
    if (std::filesystem::is_directory(dir / "resources", error))
        return dir / "resources";
    return dir.parent_path() / "share" / package_name / "resources";
}

} // namespace

// A new bridge key is made for each core; build passes it to the bridge script.
AppCore::AppCore(AppContext ctx, std::shared_ptr<Backend> b)
    : backend(std::move(b)), context(std::move(ctx)), runtime(std::make_unique<Runtime>(4)),
      bridge_key(make_bridge_key()) {
    paths.identifier = context.config.identifier;
    paths.resources = find_resources(context.package.package_name);
}

AppCore::~AppCore() = default;

// Readers share the lock. The result is null when the type is absent, and callers cast it to the
// type they asked for.
std::shared_ptr<void> AppCore::find_state(std::type_index type) const {
    std::shared_lock lock(state_mutex_);
    auto it = state_.find(type);
    return it == state_.end() ? nullptr : it->second;
}

// Returns false and keeps the earlier value when the type is already present.
bool AppCore::add_state(std::type_index type, std::shared_ptr<void> value) {
    std::unique_lock lock(state_mutex_);
    return state_.emplace(type, std::move(value)).second;
}

std::expected<Window, std::string> AppCore::create_window(WindowConfig config) {
    // The label is copied before `config` is moved into the call on the main thread.
    std::string label = config.label;
    auto built =
        call_on_main(backend, [&config](Backend& b) { return b.create_window(std::move(config)); });
    if (!built)
        return std::unexpected(built.error());
    {
        // The label is recorded only after the backend has built the window.
        std::lock_guard lock(windows_mutex_);
        windows_.insert(label);
    }
    return Window(backend, label);
}

bool AppCore::has_window(std::string_view label) const {
    std::lock_guard lock(windows_mutex_);
    return windows_.contains(label);
}

// windows_mutex_ guards menu_ids_ as well as windows_.
bool AppCore::has_menu_item(std::string_view id) const {
    std::lock_guard lock(windows_mutex_);
    return menu_ids_.contains(id);
}

namespace {
// MenuItem and CheckItem ids are inserted even when empty; a Submenu id only when it is non-empty.
// Predefined items add nothing, and the recursion goes as deep as the submenus nest.
void collect_ids(const std::vector<MenuEntry>& entries, std::set<std::string, std::less<>>& ids) {
    for (const auto& entry : entries) {
        if (auto item = std::get_if<MenuItem>(&entry))
            ids.insert(item->id);
        if (auto check = std::get_if<CheckItem>(&entry))
            ids.insert(check->id);
        if (auto sub = std::get_if<Submenu>(&entry)) {
            if (!sub->id.empty())
                ids.insert(sub->id);
            collect_ids(sub->entries, ids);
        }
    }
}
} // namespace

void AppCore::remember_menu_ids(const Menu& menu) {
    std::lock_guard lock(windows_mutex_);
    for (const auto& submenu : menu.submenus) {
        if (!submenu.id.empty())
            menu_ids_.insert(submenu.id);
        collect_ids(submenu.entries, menu_ids_);
    }
}

void AppCore::on_ready() {
    if (setup_hook) {
        // A failing setup hook is fatal, and Ready is never delivered.
        if (auto done = setup_hook(handle()); !done)
            fatal("Failed to setup app: " + done.error());
    }
    RunEvent event{RunEvent::Kind::Ready, {}, false};
    if (run_event_hook)
        run_event_hook(handle(), event);
}

void AppCore::on_reopen() {
    RunEvent event{RunEvent::Kind::Reopen, {}, false};
    if (run_event_hook)
        run_event_hook(handle(), event);
}

void AppCore::on_second_instance(std::vector<std::string> second_argv, std::string cwd) {
    bool plain = second_argv.size() <= 1;
    if (auto single = std::static_pointer_cast<SingleInstance>(find_state(typeid(SingleInstance))))
        single->second_instance(handle(), std::move(second_argv), std::move(cwd));
    // A plain second launch is how the desktop asks a running application to come forward.
    if (plain)
        on_reopen();
}

bool AppCore::on_close_requested(const std::string& label) {
    RunEvent event{RunEvent::Kind::CloseRequested, label, false};
    if (run_event_hook)
        run_event_hook(handle(), event);
    // The hook sees the event by reference and may set close_prevented; true keeps the window
    // open.
    return event.close_prevented;
}

void AppCore::on_menu_event(const std::string& id) {
    if (menu_event_hook)
        menu_event_hook(handle(), MenuEvent{id});
}

std::expected<ResolvedAsset, std::string> AppCore::on_asset_request(const std::string& path) {
    if (!context.assets)
        return std::unexpected("asset not found: " + path);
    return resolve_asset(*context.assets, path);
}

// The listeners belonged to the page that has gone.
void AppCore::on_page_committed(const std::string& window_label) {
    clear_listeners(window_label);
}

void AppCore::close() {
    // The runtime is shut down and the host detached before anything is released.
    runtime->shutdown();
    backend->detach_host();
    // Taken out first and destroyed at the end, outside the locks: a destructor may still ask
    // the core for something.
    std::vector<Plugin> gone_plugins = std::move(plugins);
    plugins.clear();
    std::tuple gone_hooks{std::exchange(menu_hook, {}), std::exchange(menu_event_hook, {}),
                          std::exchange(invoke_handler, {}), std::exchange(setup_hook, {}),
                          std::exchange(run_event_hook, {})};
    // Destroyed in reverse order at the end of this function: state, then hooks, then plugins, all
    // after the state lock has been released.
    std::unordered_map<std::type_index, std::shared_ptr<void>> gone_state;
    {
        std::unique_lock lock(state_mutex_);
        gone_state.swap(state_);
    }
}

void AppCore::on_exit() {
    // The Exit hook runs before the runtime is shut down.
    RunEvent event{RunEvent::Kind::Exit, {}, false};
    if (run_event_hook)
        run_event_hook(handle(), event);
    runtime->shutdown();
}

} // namespace fw
