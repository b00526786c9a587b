// The cheap handle on the application that every callback, command and task receives: managed
// state by type, windows, events, the main thread, the runtime and the per-application paths.
#pragma once

#include <framework/base/json.hpp>
#include <framework/base/runtime.hpp>
#include <framework/core/context.hpp>
#include <framework/core/menu.hpp>
#include <framework/core/window.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace fw {

class AppCore;

// Per-application directories.
struct Paths {
    // "$HOME/Library/Application Support/<identifier>"; an error when HOME is unset or empty.
    std::expected<std::filesystem::path, std::string> app_data_dir() const;
    // Folder of the installed resources (alternate icons and the like).
    std::filesystem::path resource_dir() const;
    std::string identifier;
    std::filesystem::path resources;
};

// Thread: any. Copies are cheap and refer to the same application.
class AppHandle {
  public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    // Managed state by type (shared ownership); nullptr when nothing of that type is managed.
    template <class T> std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(find_state(typeid(T)));
    }
    // Manages `value` under its type; the first value of a type stays, later ones are refused.
    template <class T> bool manage(std::shared_ptr<T> value) const {
        return add_state(typeid(T), std::move(value));
    }

    std::optional<Window> window(std::string_view label) const;
    // Builds a web-view window; the error is the backend's window-building error.
    std::expected<Window, std::string> create_window(WindowConfig config) const;
    // Sends an event to every listener of every page; the payload is JSON (or raw JSON text).
    std::expected<void, std::string> emit(std::string_view event, const Json& payload) const;
    std::expected<void, std::string> emit_raw(std::string_view event,
                                              std::string payload_json) const;
    // Sends an event only to the listeners of the window or web view labelled `target`.
    std::expected<void, std::string> emit_to(std::string_view target, std::string_view event,
                                             const Json& payload) const;
    // Sends an event to the listeners of `target`. While that page has none for the event (it
    // has not loaded yet, say), the newest payload of each event is kept and delivered once, to
    // the first listener the page registers for it; a later reload does not see it again.
    std::expected<void, std::string> emit_or_hold(std::string_view target, std::string_view event,
                                                  const Json& payload) const;
    std::optional<MenuItemHandle> menu_item(std::string_view id) const;
    // A handle on the item `id` of the menu that the menu hook is building; usable before the
    // menu is installed (operations fail while no installed item has that id).
    MenuItemHandle menu_item_handle(std::string_view id) const;

    // Runs `work` on the main thread: at once when called there, else queued.
    void run_on_main_thread(std::function<void()> work) const;
    bool on_main_thread() const;
    // Restarts the application (the running process ends, a new one starts).
    void restart() const;
    void exit(int status) const;

    Runtime& runtime() const;
    const Paths& paths() const;
    const AppContext& context() const;
    const AppConfig& config() const;
    const AppPackage& package() const;

    explicit operator bool() const { return core_ != nullptr; }
    const std::shared_ptr<AppCore>& core() const { return core_; }

  private:
    std::shared_ptr<void> find_state(std::type_index type) const;
    bool add_state(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<AppCore> core_;
};

} // namespace fw
