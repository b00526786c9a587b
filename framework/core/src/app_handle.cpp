// The handle on the application: managed state, windows, events, menus, the main thread and the
// per-application paths.
#include "app_core.hpp"

#include <cstdlib>

namespace fw {

// Builds HOME/Library/Application Support/<identifier>, so HOME=/Users/x with identifier "my.app"
// gives "/Users/x/Library/Application Support/my.app". An unset or empty HOME is an error rather
// than a path relative to the working directory.
std::expected<std::filesystem::path, std::string> Paths::app_data_dir() const {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return std::unexpected(std::string("no home directory"));
    return std::filesystem::path(home) / "Library" / "Application Support" / identifier;
}

std::filesystem::path Paths::resource_dir() const {
    return resources;
}

// Each handle method that checks core_ first answers a handle without a core with an empty result:
// null state, false, nullopt, a dropped call, or the error "the application is gone".
std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
    return core_ ? core_->find_state(type) : nullptr;
}
bool AppHandle::add_state(std::type_index type, std::shared_ptr<void> value) const {
    return core_ && core_->add_state(type, std::move(value));
}
// Only labels the core has recorded give a Window, and that Window is built over the core's
// backend.
std::optional<Window> AppHandle::window(std::string_view label) const {
    if (!core_ || !core_->has_window(label))
        return std::nullopt;
    return Window(core_->backend, std::string(label));
}
std::expected<Window, std::string> AppHandle::create_window(WindowConfig config) const {
    if (!core_)
        return std::unexpected(std::string("the application is gone"));
    return core_->create_window(std::move(config));
}
// The payload is serialized once here. The core's emit then gets it with no target.
std::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                 const Json& payload) const {
    return emit_raw(event, json::dump(payload));
}
std::expected<void, std::string> AppHandle::emit_raw(std::string_view event,
                                                     std::string payload_json) const {
    if (!core_)
        return std::unexpected(std::string("the application is gone"));
    return core_->emit(event, std::move(payload_json), std::nullopt);
}
std::expected<void, std::string> AppHandle::emit_to(std::string_view target, std::string_view event,
                                                    const Json& payload) const {
    if (!core_)
        return std::unexpected(std::string("the application is gone"));
    return core_->emit(event, json::dump(payload), target);
}
std::expected<void, std::string> AppHandle::emit_or_hold(std::string_view target,
                                                         std::string_view event,
                                                         const Json& payload) const {
    if (!core_)
        return std::unexpected(std::string("the application is gone"));
    return core_->emit_or_hold(target, event, json::dump(payload));
}
// Unlike menu_item below, this does not check that the id is known. Without a core, the handle
// gets an empty backend reference.
MenuItemHandle AppHandle::menu_item_handle(std::string_view id) const {
    return MenuItemHandle(core_ ? core_->backend : std::weak_ptr<Backend>{}, std::string(id));
}

std::optional<MenuItemHandle> AppHandle::menu_item(std::string_view id) const {
    if (!core_ || !core_->has_menu_item(id))
        return std::nullopt;
    return MenuItemHandle(core_->backend, std::string(id));
}
// On the main thread the work runs before this returns. Elsewhere it is posted to the backend and
// runs later. Without a core it is dropped silently.
void AppHandle::run_on_main_thread(std::function<void()> work) const {
    if (!core_)
        return;
    if (core_->backend->is_main_thread())
        work();
    else
        core_->backend->post(std::move(work));
}
bool AppHandle::on_main_thread() const {
    return core_ && core_->backend->is_main_thread();
}
// The lambda holds its own copy of the backend pointer. On the main thread it asks the backend to
// restart first and then quits with status 0, in that order.
void AppHandle::restart() const {
    if (!core_)
        return;
    auto backend = core_->backend;
    run_on_main_thread([backend] {
        backend->restart();
        backend->quit(0);
    });
}
void AppHandle::exit(int status) const {
    if (!core_)
        return;
    auto backend = core_->backend;
    run_on_main_thread([backend, status] { backend->quit(status); });
}
// Unlike the methods above, these read core_ without checking it, so they need a handle that has a
// core.
Runtime& AppHandle::runtime() const {
    return *core_->runtime;
}
const Paths& AppHandle::paths() const {
    return core_->paths;
}
const AppContext& AppHandle::context() const {
    return core_->context;
}
const AppConfig& AppHandle::config() const {
    return core_->context.config;
}
const AppPackage& AppHandle::package() const {
    return core_->context.package;
}

} // namespace fw
