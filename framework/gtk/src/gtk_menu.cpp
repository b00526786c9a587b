// The application menu bar: items, check items, predefined items and accelerators.
#include "gtk_menu.hpp"

#include "gtk_web_view.hpp"

#include <framework/gtk/gtk_accelerator.hpp>
#include <framework/gtk/gtk_menu_actions.hpp>

#include <set>

namespace fw::gtk {
namespace {

// GTK reads "_" in a menu label as a mnemonic marker: keep underscores literal.
std::string menu_label(std::string_view text) {
    // Doubles each underscore, so "Save_As" becomes "Save__As" and GTK shows a single literal
    // underscore.
    std::string out;
    for (char c : text) {
        if (c == '_')
            out += '_';
        out += c;
    }
    return out;
}

// Describes a predefined item: its action name, its default label and the two kinds of shortcut.
struct PredefinedSpec {
    const char* action;
    const char* label;
    const char* accel;   // bound to the action
    const char* display; // shown only: the web view handles the key itself
};

// Items without a Linux counterpart (Services, Hide, Hide Others, Show All) have no action.
std::optional<PredefinedSpec> predefined_spec(Predefined kind) {
    // Separator also yields no spec; fill() handles it before asking.
    switch (kind) {
    case Predefined::About:
        return PredefinedSpec{"std-about", "About", nullptr, nullptr};
    case Predefined::Quit:
        return PredefinedSpec{"std-quit", "Quit", "<Primary>q", nullptr};
    case Predefined::Undo:
        return PredefinedSpec{"std-undo", "Undo", nullptr, "<Primary>z"};
    case Predefined::Redo:
        return PredefinedSpec{"std-redo", "Redo", nullptr, "<Primary><Shift>z"};
    case Predefined::Cut:
        return PredefinedSpec{"std-cut", "Cut", nullptr, "<Primary>x"};
    case Predefined::Copy:
        return PredefinedSpec{"std-copy", "Copy", nullptr, "<Primary>c"};
    case Predefined::Paste:
        return PredefinedSpec{"std-paste", "Paste", nullptr, "<Primary>v"};
    case Predefined::SelectAll:
        return PredefinedSpec{"std-select-all", "Select All", nullptr, "<Primary>a"};
    case Predefined::Fullscreen:
        return PredefinedSpec{"std-fullscreen", "Toggle Full Screen", "F11", nullptr};
    case Predefined::Minimize:
        return PredefinedSpec{"std-minimize", "Minimize", "<Primary>m", nullptr};
    case Predefined::Zoom:
        return PredefinedSpec{"std-zoom", "Zoom", nullptr, nullptr};
    case Predefined::CloseWindow:
        return PredefinedSpec{"std-close-window", "Close Window", "<Primary>w", nullptr};
    case Predefined::Services:
    case Predefined::Hide:
    case Predefined::HideOthers:
    case Predefined::ShowAll:
    case Predefined::Separator:
        return std::nullopt;
    }
    // Reached only for a value outside the enumerators listed above.
    return std::nullopt;
}

bool valid_gtk_accelerator(const std::string& accel) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accel.c_str(), &key, &mods);
    // gtk_accelerator_parse() leaves the key at 0 when it cannot parse the string, so 0 means the
    // accelerator is invalid.
    return key != 0;
}

// What an action's activation needs. Thread: main; freed with the action's signal handler.
struct Activation {
    // Non-owning pointer to the backend state; id is empty and predefined is set for predefined
    // items.
    GtkBackend::Impl* owner;
    std::string id;
    bool check = false;
    std::optional<Predefined> predefined;
};

void run_predefined(GtkBackend::Impl& owner, Predefined kind) {
    if (kind == Predefined::Quit) {
        // Quits the application directly, so the backend's exit_status keeps whatever value it
        // already had.
        g_application_quit(G_APPLICATION(owner.app.get()));
        return;
    }
    WebWindow* window = owner.focused_window();
    // About is shown even with no window, without a parent. Every other kind below needs a focused
    // window and is otherwise ignored.
    if (kind == Predefined::About) {
        gtk_show_about_dialog(window != nullptr ? window->window : nullptr, "program-name",
                              owner.options.product_name.c_str(), "version",
                              owner.options.version.c_str(), nullptr);
        return;
    }
    if (window == nullptr)
        return;
    switch (kind) {
    case Predefined::Undo:
        webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_UNDO);
        break;
    case Predefined::Redo:
        webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_REDO);
        break;
    case Predefined::Cut:
        webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_CUT);
        break;
    case Predefined::Copy:
        webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_COPY);
        break;
    case Predefined::Paste:
        webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case Predefined::SelectAll:
        webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    case Predefined::Fullscreen:
        // Toggles by the window's tracked flag; the Zoom case below does the same with maximized.
        if (window->fullscreen)
            gtk_window_unfullscreen(window->window);
        else
            gtk_window_fullscreen(window->window);
        break;
    case Predefined::Minimize:
        gtk_window_iconify(window->window);
        break;
    case Predefined::Zoom:
        if (window->maximized)
            gtk_window_unmaximize(window->window);
        else
            gtk_window_maximize(window->window);
        break;
    case Predefined::CloseWindow:
        gtk_window_close(window->window);
        break; // asks like the title bar
    default:
        break;
    }
}

// Predefined activations never reach the host. A check item flips its state before the host is
// told, so is_item_checked() called from the host already sees the new value.
void on_activate(GSimpleAction* action, GVariant*, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    if (activation->predefined) {
        run_predefined(*activation->owner, *activation->predefined);
        return;
    }
    if (activation->check) {
        GVariant* state = g_action_get_state(G_ACTION(action));
        bool checked = state != nullptr && g_variant_get_boolean(state);
        if (state != nullptr)
            g_variant_unref(state);
        g_simple_action_set_state(action, g_variant_new_boolean(!checked));
    }
    if (activation->owner->host != nullptr)
        activation->owner->host->on_menu_event(activation->id);
}

glib::GObjectPtr<GSimpleAction> make_action(const std::string& name, std::optional<bool> checked,
                                            bool enabled, Activation activation) {
    // A value in checked makes the action stateful with that boolean; nullopt makes a plain
    // action.
    glib::GObjectPtr<GSimpleAction> action(
        checked
            ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(*checked))
            : g_simple_action_new(name.c_str(), nullptr));
    g_simple_action_set_enabled(action.get(), enabled);
    // The Activation is copied to the heap. The destroy notify frees it when the handler is
    // disconnected or the action is finalised.
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(on_activate), new Activation(std::move(activation)),
        [](gpointer held, GClosure*) { delete static_cast<Activation*>(held); }, GConnectFlags{});
    return action;
}

} // namespace

// The menu as it is being built, before it replaces the current one.
struct MenuBar::Built {
    // owner is non-owning. items spans every submenu, which makes ids unique across the whole
    // menu. next_index counts items for menu_action_name().
    GtkBackend::Impl* owner;
    std::map<std::string, Item> items;
    std::vector<glib::GObjectPtr<GSimpleAction>> predefined_actions;
    std::set<std::string> predefined_names;
    std::vector<std::pair<std::string, std::string>> predefined_accels;
    std::size_t next_index = 0;

    // Separators split entries into sections, and empty sections are dropped. For example, [A,
    // separator, separator, B] gives two sections, one with A and one with B.
    std::expected<void, std::string> fill(GMenu* menu, const std::vector<MenuEntry>& entries) {
        glib::GObjectPtr<GMenu> section(g_menu_new());
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
            section.reset(g_menu_new());
        };
        for (const MenuEntry& entry : entries) {
            // A default-constructed result holds success, so predefined items and submenus leave
            // it successful.
            std::expected<void, std::string> added;
            if (const auto* item = std::get_if<MenuItem>(&entry)) {
                added = add_item(section.get(), item->id, item->text, item->enabled, std::nullopt,
                                 item->accelerator);
            } else if (const auto* check = std::get_if<CheckItem>(&entry)) {
                added = add_item(section.get(), check->id, check->text, check->enabled,
                                 check->checked, check->accelerator);
            } else if (const auto* predefined = std::get_if<PredefinedItem>(&entry)) {
                if (predefined->kind == Predefined::Separator)
                    close_section();
                else
                    add_predefined(section.get(), *predefined);
            } else if (const auto* submenu = std::get_if<Submenu>(&entry)) {
                glib::GObjectPtr<GMenu> child(g_menu_new());
                // An error anywhere in a submenu stops the whole build and is passed back
                // unchanged.
                if (auto filled = fill(child.get(), submenu->entries); !filled)
                    return filled;
                g_menu_append_submenu(section.get(), menu_label(submenu->text).c_str(),
                                      G_MENU_MODEL(child.get()));
            }
            if (!added)
                return added;
        }
        close_section();
        return {};
    }

    std::expected<void, std::string> add_item(GMenu* section, const std::string& id,
                                              const std::string& text, bool enabled,
                                              std::optional<bool> checked,
                                              const std::optional<std::string>& accelerator) {
        if (items.contains(id))
            return std::unexpected("menu item id `" + id + "` is used twice");
        Item item;
        item.id = id;
        item.check = checked.has_value();
        item.action_name = menu_action_name(id, next_index++);
        if (accelerator) {
            auto accel = to_gtk_accelerator(*accelerator);
            // Both the conversion and GTK's own parse must succeed; otherwise the menu is
            // rejected.
            if (!accel || !valid_gtk_accelerator(*accel))
                return std::unexpected("invalid accelerator `" + *accelerator +
                                       "` for menu item `" + id + "`");
            item.accels.push_back(*accel);
        }
        // The action is only created here; build() adds it to the application after every entry
        // has been accepted.
        item.action =
            make_action(item.action_name, checked, enabled, Activation{owner, id, item.check, {}});
        std::string detailed = "app." + item.action_name;
        glib::GObjectPtr<GMenuItem> entry(
            g_menu_item_new(menu_label(text).c_str(), detailed.c_str()));
        g_menu_append_item(section, entry.get());
        items.emplace(id, std::move(item));
        return {};
    }

    void add_predefined(GMenu* section, const PredefinedItem& predefined) {
        std::optional<PredefinedSpec> spec = predefined_spec(predefined.kind);
        if (!spec)
            return;
        std::string label = predefined.text.value_or(spec->label);
        // The defaults for About and Quit append the product name; custom text is used as given.
        if (predefined.kind == Predefined::About && !predefined.text)
            label = "About " + owner->options.product_name;
        if (predefined.kind == Predefined::Quit && !predefined.text)
            label = "Quit " + owner->options.product_name;
        // Each predefined action is created once per build, even if its item appears in several
        // menus. Every occurrence still gets its own menu entry.
        if (predefined_names.insert(spec->action).second) {
            predefined_actions.push_back(make_action(
                spec->action, std::nullopt, true, Activation{owner, {}, false, predefined.kind}));
            if (spec->accel != nullptr)
                predefined_accels.emplace_back(spec->action, spec->accel);
        }
        std::string detailed = std::string("app.") + spec->action;
        glib::GObjectPtr<GMenuItem> entry(
            g_menu_item_new(menu_label(label).c_str(), detailed.c_str()));
        // The shortcut is only displayed, not bound, so GTK does not capture the key and the web
        // view receives it.
        if (spec->display != nullptr)
            g_menu_item_set_attribute(entry.get(), "accel", "s", spec->display);
        g_menu_append_item(section, entry.get());
    }
};

MenuBar::~MenuBar() {
    clear();
}

// Does nothing once app is gone. Otherwise it unbinds each action's accelerators and removes the
// action.
void MenuBar::clear() {
    if (owner_.app == nullptr)
        return;
    const gchar* none[] = {nullptr};
    for (const std::string& name : action_names_) {
        std::string detailed = "app." + name;
        gtk_application_set_accels_for_action(owner_.app.get(), detailed.c_str(), none);
        g_action_map_remove_action(G_ACTION_MAP(owner_.app.get()), name.c_str());
    }
    action_names_.clear();
    items_.clear();
}

// Everything is built into Built first. Any error returns before clear(), so the current menu
// stays in place.
std::expected<void, std::string> MenuBar::build(const Menu& menu) {
    if (owner_.app == nullptr)
        return std::unexpected(std::string("the application is not running"));
    // Owner set, empty containers, and the item counter starting at 0.
    Built built{&owner_, {}, {}, {}, {}, 0};
    glib::GObjectPtr<GMenu> bar(g_menu_new());
    for (const Submenu& submenu : menu.submenus) {
        glib::GObjectPtr<GMenu> child(g_menu_new());
        if (auto filled = built.fill(child.get(), submenu.entries); !filled)
            return filled;
        g_menu_append_submenu(bar.get(), menu_label(submenu.text).c_str(),
                              G_MENU_MODEL(child.get()));
    }

    // The old actions are removed only after the new menu built without error.
    clear();
    GActionMap* actions = G_ACTION_MAP(owner_.app.get());
    for (auto& [id, item] : built.items) {
        g_action_map_add_action(actions, G_ACTION(item.action.get()));
        action_names_.push_back(item.action_name);
        if (!item.accels.empty()) {
            std::vector<const gchar*> accels;
            for (const auto& accel : item.accels)
                accels.push_back(accel.c_str());
            accels.push_back(nullptr);
            gtk_application_set_accels_for_action(
                owner_.app.get(), ("app." + item.action_name).c_str(), accels.data());
        }
    }
    for (auto& action : built.predefined_actions) {
        g_action_map_add_action(actions, G_ACTION(action.get()));
        // Predefined names are recorded as well, so clear() also removes these actions.
        action_names_.emplace_back(g_action_get_name(G_ACTION(action.get())));
    }
    for (const auto& [name, accel] : built.predefined_accels) {
        const gchar* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(owner_.app.get(), ("app." + name).c_str(), accels);
    }
    items_ = std::move(built.items);
    model_ = std::move(bar);
    // Installs the new menu bar on the application.
    gtk_application_set_menubar(owner_.app.get(), G_MENU_MODEL(model_.get()));
    return {};
}

// Returns a pointer into items_, which stays valid until the next build() or clear().
const MenuBar::Item* MenuBar::find(const std::string& id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
}

std::expected<void, std::string> MenuBar::set_enabled(const std::string& id, bool enabled) {
    const Item* item = find(id);
    if (item == nullptr)
        return std::unexpected("menu item `" + id + "` not found");
    g_simple_action_set_enabled(item->action.get(), enabled);
    return {};
}

std::expected<void, std::string> MenuBar::set_checked(const std::string& id, bool checked) {
    const Item* item = find(id);
    if (item == nullptr)
        return std::unexpected("menu item `" + id + "` not found");
    if (!item->check)
        return std::unexpected("menu item `" + id + "` is not a check item");
    // Sets the state without activating the action, so the host is not notified.
    g_simple_action_set_state(item->action.get(), g_variant_new_boolean(checked));
    return {};
}

std::expected<bool, std::string> MenuBar::is_checked(const std::string& id) const {
    const Item* item = find(id);
    if (item == nullptr)
        return std::unexpected("menu item `" + id + "` not found");
    if (!item->check)
        return std::unexpected("menu item `" + id + "` is not a check item");
    // g_action_get_state() returns a new reference, which is released once the boolean has been
    // read.
    GVariant* state = g_action_get_state(G_ACTION(item->action.get()));
    bool checked = state != nullptr && g_variant_get_boolean(state);
    if (state != nullptr)
        g_variant_unref(state);
    return checked;
}

std::expected<bool, std::string> MenuBar::is_enabled(const std::string& id) const {
    const Item* item = find(id);
    if (item == nullptr)
        return std::unexpected("menu item `" + id + "` not found");
    // Reports the action's enabled flag, which set_enabled() changes.
    return g_action_get_enabled(G_ACTION(item->action.get())) != FALSE;
}

} // namespace fw::gtk
