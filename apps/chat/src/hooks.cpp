// The program's hooks on the application builder: the menu with the icon submenu, menu events,
// the command handler, the set-up hook and the run-loop events.
#include <orvane_chat/app.hpp>
#include <orvane_chat/icon.hpp>
#include <orvane_shell/menu.hpp>
#include <orvane_shell/shell.hpp>

namespace orvane_chat {
namespace {

// The icon submenu first, then the application menu around it.
std::expected<fw::Menu, std::string> menu_hook(fw::AppHandle app) {
    auto icons = icon::submenu(app);
    if (!icons)
        return std::unexpected(icons.error());
    return orvane_shell::menu::build(app, {std::move(*icons)});
}

void on_menu_event(fw::AppHandle app, const fw::MenuEvent& event) {
    if (!orvane_shell::menu::on_event(app, event.id))
        (void)icon::on_menu(app, event.id);
}

} // namespace

void install(fw::Builder& builder, std::shared_ptr<orvane_shell::Bundles> bundles) {
    builder.menu(menu_hook);
    builder.on_menu_event(on_menu_event);
    builder.invoke_handler(orvane_shell::handler(icon::command_names(), icon::handle_command));
    builder.setup([bundles](fw::AppHandle app) mutable -> std::expected<void, std::string> {
        auto held = std::move(bundles);
        if (auto done = orvane_shell::setup(app, held); !done)
            return done;
        icon::apply(app, icon::current(app));
        return {};
    });
    builder.on_run_event(orvane_shell::on_run_event);
}

} // namespace orvane_chat
