// Choosing the application icon: validity, the stored choice, applying and announcing it.
#include <orvane_chat/icon.hpp>
#include <orvane_shell/config.hpp>

#include <algorithm>

namespace orvane_chat::icon {

bool valid(std::string_view id) {
    return std::ranges::any_of(ICONS, [id](const Icon& icon) { return icon.id == id; });
}

std::string changed_notice() {
    return std::string(orvane_shell::config::spec().identifier) + ".AppIconChanged";
}

std::string current(const fw::AppHandle& app) {
    auto stored = imp::read(app, PREFERENCE_KEY);
    if (stored && valid(*stored))
        return *stored;
    return std::string(DEFAULT_ICON);
}

void apply(const fw::AppHandle& app, std::string_view id) {
    if (id == DEFAULT_ICON) {
        imp::dock_icon(app, std::nullopt);
        return;
    }
    const auto resources = app.paths().resource_dir();
    if (resources.empty()) {
        imp::dock_icon(app, std::nullopt);
        return;
    }
    imp::dock_icon(app, resources / "alternates" / (std::string(id) + ".png"));
}

void choose(const fw::AppHandle& app, std::string_view name) {
    if (valid(name)) {
        imp::write(app, PREFERENCE_KEY, name);
        apply(app, name);
        imp::announce(app, changed_notice());
    }
    // Marked explicitly, whatever the clicked check item did by itself: exactly the chosen item
    // carries a mark, and none after an unknown name.
    if (auto menu = app.state<IconMenu>())
        for (const auto& [id, item] : menu->items)
            (void)item.set_checked(id == name);
}

bool on_menu(const fw::AppHandle& app, std::string_view id) {
    if (!id.starts_with(ITEM_PREFIX))
        return false;
    choose(app, id.substr(ITEM_PREFIX.size()));
    return true;
}

} // namespace orvane_chat::icon
