// The interface a platform backend implements: the main loop, windows with their web views,
// the menu bar, own content and the page bridge. The GTK backend is the real one; the testing
// backend records operations and lets tests fire events.
#pragma once

#include <framework/base/bytes.hpp>
#include <framework/core/assets.hpp>
#include <framework/core/command.hpp>
#include <framework/core/context.hpp>
#include <framework/core/menu.hpp>
#include <framework/core/window.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// What the backend reports to the application core. Called on the main thread.
class BackendHost {
  public:
    virtual ~BackendHost() = default;
    // The main loop is ready (the set-up hook runs here).
    virtual void on_ready() = 0;
    // A second launch with no arguments, or the platform's reopen.
    virtual void on_reopen() = 0;
    // A second launch handed over its arguments (argv[0] first) and working directory.
    virtual void on_second_instance(std::vector<std::string> argv, std::string cwd) = 0;
    // A window asks to close; answer true to prevent it.
    virtual bool on_close_requested(const std::string& label) = 0;
    virtual void on_menu_event(const std::string& id) = 0;
    // A new page took the place of the old one in a window's top frame. A load that ends in a
    // download or fails before this keeps the old page.
    virtual void on_page_committed(const std::string& window_label) = 0;
    // One message from a page: the body as the bridge script sent it, the sending page's URL
    // (top frame, committed) and the reply to call once.
    virtual void on_page_message(const std::string& window_label, const std::string& page_url,
                                 const std::string& body, std::function<void(Answer)> reply) = 0;
    // Own content requested by a page: the URL's path (percent-encoded).
    virtual std::expected<ResolvedAsset, std::string> on_asset_request(const std::string& path) = 0;
    virtual void on_exit() = 0;
};

// What claiming the application's one instance decided for this launch.
struct InstanceClaim {
    // True: this process is the application's instance and goes on to build and run it.
    bool primary = true;
    // Not primary: the status this process ends with (the running instance's answer to the
    // hand-over, or a failure to register).
    int exit_status = 0;
};

// Thread: constructed on the main thread; every method except post() and is_main_thread() is
// called on the main thread only.
class Backend {
  public:
    virtual ~Backend() = default;

    // Decides, before anything of the application is built, whether this launch is the
    // application's one instance. When another instance runs already, `argv` (argv[0] first)
    // and the working directory go to it, and this launch is done: run() is not called. A
    // backend without a notion of other instances is always primary. Called at most once.
    virtual InstanceClaim claim_instance(const std::vector<std::string>& argv) {
        (void)argv;
        return {};
    }
    virtual void set_host(BackendHost* host) = 0;
    // The application has ended: forgets the host and drops the callbacks of every window
    // (they may hold the application). The windows stay until the backend goes.
    virtual void detach_host() = 0;
    // Runs the main loop until quit(); returns the exit status.
    virtual int run(const std::vector<std::string>& argv) = 0;
    virtual void quit(int status) = 0;
    // Queues work for the main thread.
    virtual void post(std::function<void()> work) = 0;
    virtual bool is_main_thread() const = 0;
    // Re-executes the program with its arguments once the loop has ended.
    virtual void restart() = 0;

    // The bridge script to inject into every top frame at document start.
    virtual void set_bridge_script(std::string script) = 0;
    virtual std::expected<void, std::string> create_window(WindowConfig config) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;

    virtual std::expected<void, std::string> show(const std::string& label) = 0;
    virtual std::expected<void, std::string> hide(const std::string& label) = 0;
    virtual std::expected<void, std::string> unminimize(const std::string& label) = 0;
    virtual std::expected<void, std::string> set_focus(const std::string& label) = 0;
    virtual std::expected<bool, std::string> is_fullscreen(const std::string& label) = 0;
    virtual std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) = 0;
    virtual std::expected<bool, std::string> is_visible(const std::string& label) = 0;
    virtual std::expected<bool, std::string> is_focused(const std::string& label) = 0;
    virtual std::expected<void, std::string> eval(const std::string& label,
                                                  const std::string& script) = 0;
    virtual std::expected<void, std::string> set_zoom(const std::string& label, double factor) = 0;
    virtual std::expected<void, std::string> navigate(const std::string& label,
                                                      const std::string& url) = 0;
    virtual std::expected<void, std::string> reload(const std::string& label) = 0;
    virtual std::expected<void, std::string> paste_as_plain_text(const std::string& label) = 0;
    virtual std::expected<void, std::string> set_icon(const std::string& label,
                                                      const Bytes& png) = 0;
    // The icon of every window that has none of its own; the pixels stay the caller's and
    // outlive the backend.
    virtual void set_default_icon(const RawImage& icon) = 0;

    // Remembers the windows' size, position, maximized, visible, decorations and full-screen
    // state in `file`: restored when a window is built, saved when it hides or the loop ends.
    virtual void enable_window_state(std::filesystem::path file) { (void)file; }

    virtual std::expected<void, std::string> set_menu(const Menu& menu) = 0;
    virtual std::expected<void, std::string> set_item_enabled(const std::string& id,
                                                              bool enabled) = 0;
    virtual std::expected<void, std::string> set_item_checked(const std::string& id,
                                                              bool checked) = 0;
    virtual std::expected<bool, std::string> is_item_checked(const std::string& id) = 0;
    virtual std::expected<bool, std::string> is_item_enabled(const std::string& id) = 0;
};

} // namespace fw
