// The application builder and the built application's run loop.
#include "app_core.hpp"

#include <framework/core/components.hpp>

namespace fw {

// Holds what the builder collects until build moves it into the AppCore.
struct Builder::Parts {
    std::vector<Plugin> plugins;
    // Kept in order of adding and may repeat a type. At build, AppCore::add_state keeps only the
    // first value of each type.
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> state;
    MenuHook menu_hook;
    MenuEventHook menu_event_hook;
    CommandHandler invoke_handler;
    SetupHook setup_hook;
    RunEventHook run_event_hook;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}
void Builder::add_state(std::type_index type, std::shared_ptr<void> value) {
    parts_->state.emplace_back(type, std::move(value));
}
// Each hook setter replaces any hook set earlier.
Builder& Builder::menu(MenuHook hook) {
    parts_->menu_hook = std::move(hook);
    return *this;
}
Builder& Builder::on_menu_event(MenuEventHook hook) {
    parts_->menu_event_hook = std::move(hook);
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
    parts_->invoke_handler = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    parts_->setup_hook = std::move(hook);
    return *this;
}
Builder& Builder::on_run_event(RunEventHook hook) {
    parts_->run_event_hook = std::move(hook);
    return *this;
}

// Wires the backend first: the host pointer, then a bridge script carrying this core's key, then
// the default icon. It then moves in state and hooks, installs the framework plugins, builds the
// menu, sets up window-state memory, and finally runs the application's plugins.
std::expected<App, std::string> Builder::build(AppContext context,
                                               std::shared_ptr<Backend> backend) {
    auto core = std::make_shared<AppCore>(std::move(context), std::move(backend));
    core->backend->set_host(core.get());
    core->backend->set_bridge_script(bridge_script(core->bridge_key));
    core->backend->set_default_icon(core->context.window_icon);
    // State is moved in before any hook or plugin setup runs, so they can already find it.
    for (auto& [type, value] : parts_->state)
        core->add_state(type, std::move(value));
    core->menu_event_hook = std::move(parts_->menu_event_hook);
    core->invoke_handler = std::move(parts_->invoke_handler);
    core->setup_hook = std::move(parts_->setup_hook);
    core->run_event_hook = std::move(parts_->run_event_hook);
    // A build that fails ends the application it began: what the hooks and plugins set up so
    // far may hold handles on it.
    auto fail = [&core](std::string error) -> std::expected<App, std::string> {
        core->close();
        return std::unexpected(std::move(error));
    };

    // 1. The framework's own command groups.
    core->plugins = framework_plugins(core);
    // 2. The application menu.
    if (parts_->menu_hook) {
        auto menu = parts_->menu_hook(core->handle());
        if (!menu)
            return fail(menu.error());
        // The ids are recorded before set_menu. If set_menu then fails, the build is closed
        // anyway.
        core->remember_menu_ids(*menu);
        if (auto set = core->backend->set_menu(*menu); !set)
            return fail(set.error());
    }
    // 3. Components and plugins in their order of registration.
    if (core->find_state(typeid(WindowStateMemory))) {
        auto memory = std::static_pointer_cast<WindowStateMemory>(
            core->find_state(typeid(WindowStateMemory)));
        if (auto dir = core->paths.app_data_dir())
            core->backend->enable_window_state(*dir / memory->file_name);
    }
    // Setups run in registration order, and the first failure closes the core and stops the build.
    // A plugin with an empty name contributes only its setup and is not kept as a command group.
    for (auto& plugin : parts_->plugins) {
        if (plugin.setup) {
            if (auto done = plugin.setup(core->handle()); !done)
                return fail(done.error());
        }
        if (!plugin.name.empty())
            core->plugins.push_back(std::move(plugin));
    }
    return App(core);
}

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

// A moved-from App has a null core_ and closes nothing.
App::~App() {
    if (core_)
        core_->close();
}

App::App(App&& other) noexcept : core_(std::move(other.core_)) {}

// The core this App held is closed before the other's is taken over.
App& App::operator=(App&& other) noexcept {
    if (this != &other) {
        if (core_)
            core_->close();
        core_ = std::move(other.core_);
    }
    return *this;
}

// Replaces the run-event hook given to the builder.
int App::run(RunEventHook hook, const std::vector<std::string>& argv) {
    core_->run_event_hook = std::move(hook);
    return run(argv);
}

int App::run(const std::vector<std::string>& argv) {
    core_->argv = argv;
    // add_state does not replace an entry, so if run is called again the first launch's arguments
    // stay in state while argv is updated.
    core_->add_state(typeid(LaunchArguments),
                     std::make_shared<LaunchArguments>(LaunchArguments{argv}));
    return core_->backend->run(argv);
}

} // namespace fw
