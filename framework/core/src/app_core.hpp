// The application's shared core behind AppHandle: backend, context, managed state, plugins,
// hooks, the bridge key and the event listeners. Internal to the framework.
#pragma once

#include <framework/core/access.hpp>
#include <framework/core/app.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

namespace fw {

// One page listener: the event it listens to and the id the page gave its handler.
struct Listener {
    std::string event;
    std::int64_t id = 0;
};

// The origin kind of the page URL classified last. A page sends all its messages from one URL,
// so the URL is parsed once per page rather than once per message. Thread: main (where the
// backend hands over page messages).
class OriginMemo {
  public:
    OriginKind classify(std::string_view page_url);

  private:
    std::string url_;
    std::optional<OriginKind> kind_;
};

// Thread: created on the main thread; state, windows and listeners are guarded for any thread.
class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
  public:
    AppCore(AppContext context, std::shared_ptr<Backend> backend);
    ~AppCore() override;

    AppHandle handle() { return AppHandle(shared_from_this()); }

    // BackendHost
    void on_ready() override;
    void on_reopen() override;
    void on_second_instance(std::vector<std::string> argv, std::string cwd) override;
    bool on_close_requested(const std::string& label) override;
    void on_menu_event(const std::string& id) override;
    void on_page_committed(const std::string& window_label) override;
    void on_page_message(const std::string& window_label, const std::string& page_url,
                         const std::string& body, std::function<void(Answer)> reply) override;
    std::expected<ResolvedAsset, std::string> on_asset_request(const std::string& path) override;
    void on_exit() override;

    // The application has ended: stops the runtime and lets go of everything that may hold a
    // handle on it (plugins, hooks, managed state, the backend's window callbacks), so that
    // nothing keeps the core alive in a cycle. Main thread; once.
    void close();

    std::shared_ptr<void> find_state(std::type_index type) const;
    bool add_state(std::type_index type, std::shared_ptr<void> value);

    std::expected<Window, std::string> create_window(WindowConfig config);
    bool has_window(std::string_view label) const;
    bool has_menu_item(std::string_view id) const;
    void remember_menu_ids(const Menu& menu);

    std::expected<void, std::string> emit(std::string_view event, std::string payload_json,
                                          std::optional<std::string_view> target);
    // Like emit to `target`, but kept (the newest payload of each event) while that page has no
    // listener for it, and delivered once to the first one it registers.
    std::expected<void, std::string> emit_or_hold(std::string_view target, std::string_view event,
                                                  std::string payload_json);
    void add_listener(const std::string& webview, Listener listener);
    void remove_listener(const std::string& webview, std::string_view event, std::int64_t id);
    void clear_listeners(const std::string& webview);

    // `too_deep_arg` names an argument nested deeper than json::MAX_DEPTH: the command, once
    // the gate admits it, is answered with its invalid-argument message instead of running.
    void dispatch(Invoke& invoke, const std::string& whole_name, OriginKind origin,
                  const std::optional<std::string>& too_deep_arg);

    std::shared_ptr<Backend> backend;
    AppContext context;
    Paths paths;
    std::unique_ptr<Runtime> runtime;
    std::string bridge_key;
    std::vector<Plugin> plugins;
    MenuHook menu_hook;
    MenuEventHook menu_event_hook;
    CommandHandler invoke_handler;
    SetupHook setup_hook;
    RunEventHook run_event_hook;
    std::vector<std::string> argv;

  private:
    OriginMemo page_origin_;
    mutable std::shared_mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
    mutable std::mutex windows_mutex_;
    std::set<std::string, std::less<>> windows_;
    std::set<std::string, std::less<>> menu_ids_;
    std::mutex listeners_mutex_;
    std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
    // Per web view: event name → payload waiting for the page's first listener.
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> held_;

    // Evaluates each (web view, script) pair on the main thread.
    void deliver(std::vector<std::pair<std::string, std::string>> scripts);
};

// The bridge script injected into every top frame: defines window.__ORVANE_IPC__ around the
// per-launch key.
std::string bridge_script(std::string_view key);
// A fresh random bridge key.
std::string make_bridge_key();

// The framework's own command groups as plugins.
std::vector<Plugin> framework_plugins(std::weak_ptr<AppCore> core);

} // namespace fw
