// The application menu bar: a GMenu model with one application action per item id.
#pragma once

#include "backend_impl.hpp"

#include <framework/core/menu.hpp>

#include <expected>
#include <map>
#include <string>
#include <vector>

namespace fw::gtk {

// Thread: main. Owned by the backend; its actions live in the GtkApplication's action map.
class MenuBar {
  public:
    explicit MenuBar(GtkBackend::Impl& owner) : owner_(owner) {}
    ~MenuBar();
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // Replaces the menu bar. Nothing changes when the menu has an invalid accelerator.
    std::expected<void, std::string> build(const Menu& menu);
    std::expected<void, std::string> set_enabled(const std::string& id, bool enabled);
    std::expected<void, std::string> set_checked(const std::string& id, bool checked);
    std::expected<bool, std::string> is_checked(const std::string& id) const;
    std::expected<bool, std::string> is_enabled(const std::string& id) const;

    struct Item {
        std::string id;
        std::string action_name;
        glib::GObjectPtr<GSimpleAction> action;
        bool check = false;
        std::vector<std::string> accels;
    };
    struct Built;

  private:
    void clear();
    const Item* find(const std::string& id) const;

    GtkBackend::Impl& owner_;
    std::map<std::string, Item> items_;
    std::vector<std::string> action_names_; // every action this menu added, predefined included
    glib::GObjectPtr<GMenu> model_;
};

} // namespace fw::gtk
