// Application menus: items with ids, check items, enabled state, accelerators, submenus and
// predefined items, and the handle through which an item is changed later.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fw {

enum class Predefined {
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Fullscreen,
    Minimize,
    Zoom,
    CloseWindow,
    Separator
};

// Accelerators are written "CmdOrCtrl+Shift+V", "CmdOrCtrl+,", "Alt+CmdOrCtrl+I", ...
struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

struct CheckItem {
    std::string id;
    std::string text;
    bool checked = false;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

struct PredefinedItem {
    Predefined kind;
    std::optional<std::string> text; // a label of its own, where the item has one
};

struct Submenu;
using MenuEntry = std::variant<MenuItem, CheckItem, PredefinedItem, Submenu>;

struct Submenu {
    std::string text;
    std::vector<MenuEntry> entries;
    bool enabled = true;
    std::string id; // optional id of the submenu itself
};

// The application menu: the top-level submenus in order.
struct Menu {
    std::vector<Submenu> submenus;
};

struct MenuEvent {
    std::string id;
};

class Backend;

// A handle on a menu item by id. Thread: any; changes are carried out on the main thread.
class MenuItemHandle {
  public:
    MenuItemHandle(std::weak_ptr<Backend> backend, std::string id);
    const std::string& id() const { return id_; }
    std::expected<void, std::string> set_enabled(bool enabled) const;
    std::expected<void, std::string> set_checked(bool checked) const;
    std::expected<bool, std::string> is_checked() const;
    std::expected<bool, std::string> is_enabled() const;

  private:
    std::weak_ptr<Backend> backend_;
    std::string id_;
};

} // namespace fw
