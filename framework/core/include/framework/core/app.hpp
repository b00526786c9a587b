// The application: its builder (plugins, components, managed state, hooks), the built
// application with its run loop, and the cheap handle every callback and task receives.
#pragma once

#include <framework/base/json.hpp>
#include <framework/base/log.hpp> // fw::fatal, which the program's start-up stops call
#include <framework/base/runtime.hpp>
#include <framework/core/app_handle.hpp>
#include <framework/core/backend.hpp>
#include <framework/core/command.hpp>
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
#include <vector>

namespace fw {

struct RunEvent {
    enum class Kind { Ready, Reopen, CloseRequested, Exit };
    Kind kind = Kind::Ready;
    std::string window_label; // CloseRequested: the window that asks to close
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

// A plugin: a name that plugin commands address, a set-up hook run while the application is
// built, and a command handler for its short names.
struct Plugin {
    std::string name;
    std::function<std::expected<void, std::string>(AppHandle)> setup;
    std::function<bool(Invoke&)> handler;
};

using MenuHook = std::function<std::expected<Menu, std::string>(AppHandle)>;
using MenuEventHook = std::function<void(AppHandle, const MenuEvent&)>;
using SetupHook = std::function<std::expected<void, std::string>(AppHandle)>;
using RunEventHook = std::function<void(AppHandle, RunEvent&)>;

class App;

// Thread: main.
class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    Builder& plugin(Plugin plugin);
    // A component: managed as state under its interface type and, when it has a name, set up
    // and asked for plugin commands like a plugin of that name.
    template <class Interface>
    Builder& component(std::shared_ptr<Interface> component, std::string name = {},
                       std::function<std::expected<void, std::string>(AppHandle)> setup = {},
                       std::function<bool(Invoke&)> handler = {}) {
        add_state(typeid(Interface), component);
        return plugin(Plugin{std::move(name), std::move(setup), std::move(handler)});
    }
    template <class T> Builder& manage(std::shared_ptr<T> value) {
        add_state(typeid(T), std::move(value));
        return *this;
    }
    Builder& menu(MenuHook hook);
    Builder& on_menu_event(MenuEventHook hook);
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    // The run-loop events' hook that App::run(argv) uses.
    Builder& on_run_event(RunEventHook hook);

    // Builds the application: registers the framework's own command groups, runs the menu
    // hook, then sets up the plugins in their order.
    std::expected<App, std::string> build(AppContext context, std::shared_ptr<Backend> backend);

  private:
    void add_state(std::type_index type, std::shared_ptr<void> value);
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The application itself: it ends when its App goes. Handles may outlive it (a task still
// holding one, say) but then find no state, plugins or hooks any more: those hold handles in
// turn, and letting go of them is what frees the application. Thread: main.
class App {
  public:
    explicit App(std::shared_ptr<AppCore> core);
    ~App();
    App(App&& other) noexcept;
    App& operator=(App&& other) noexcept;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppHandle handle() const { return AppHandle(core_); }
    // Runs the event loop with `hook` for run events; returns the exit status.
    int run(RunEventHook hook, const std::vector<std::string>& argv);
    // Runs the event loop with the builder's run-event hook; returns the exit status.
    int run(const std::vector<std::string>& argv);

  private:
    std::shared_ptr<AppCore> core_;
};

} // namespace fw
