// The GTK backend's shared state: the application, the web context, the windows by label and
// the menu bar. Internal to framework_gtk.
#pragma once

#include <framework/glib/glib_holders.hpp>
#include <framework/gtk/gtk_backend.hpp>
#include <framework/gtk/gtk_window_state.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fw::gtk {

class MenuBar;
struct WebWindow;

// Own-content scheme and the name under which the page bridge posts its messages.
inline constexpr const char* kOwnScheme = "app";
inline constexpr const char* kOwnOrigin = "app://localhost";
inline constexpr const char* kBridgeHandler = "orvane";
inline constexpr const char* kBridgeSignal = "script-message-with-reply-received::orvane";

} // namespace fw::gtk

namespace fw::gtk {

// Thread: main. Shared so late replies (from any thread) can find it through a weak pointer.
struct GtkBackend::Impl : std::enable_shared_from_this<GtkBackend::Impl> {
    explicit Impl(GtkBackendOptions opts);
    ~Impl();

    GtkBackendOptions options;
    BackendHost* host = nullptr;
    std::thread::id main_thread;

    glib::GObjectPtr<GtkApplication> app;
    glib::GObjectPtr<WebKitWebContext> web_context;
    std::string bridge_script;
    std::map<std::string, std::unique_ptr<gtk::WebWindow>> windows;
    std::unique_ptr<gtk::MenuBar> menu;
    // A menu given before GTK has started: built when the application starts up.
    std::optional<Menu> pending_menu;
    // The program's own path, taken at start: a restart after an update runs the new program
    // that now stands at this path, not the replaced one /proc/self/exe still names.
    std::filesystem::path program_path;
    std::optional<gtk::WindowStateStore> window_state;

    std::vector<std::string> run_argv;
    std::vector<std::string> launch_argv;
    bool launched = false;
    bool restart_requested = false;
    bool held = false;
    int exit_status = 0;

    // The shared web context with the own-content scheme, created on first use.
    WebKitWebContext* context();
    gtk::WebWindow* find(const std::string& label) const;
    gtk::WebWindow* find_by_view(WebKitWebView* view) const;
    gtk::WebWindow* find_by_window(GtkWindow* window) const;
    // The window that menu commands act on: the active one, else the first.
    gtk::WebWindow* focused_window() const;
    // Records a window's geometry in the window-state store and writes the file.
    void remember_window(gtk::WebWindow& window);
    void remember_all_windows();
    // Removes a window destroyed by GTK.
    void forget_window(gtk::WebWindow* window);
};

} // namespace fw::gtk
