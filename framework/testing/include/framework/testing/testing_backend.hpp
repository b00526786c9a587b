// A headless backend for tests: every window, web-view and menu operation is recorded, and the
// test fires the events a real desktop would send. The test's thread is the main thread.
#pragma once

#include <framework/core/backend.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace fw::testing {

struct RecordedWindow {
    WindowConfig config;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool fullscreen = false;
    double zoom = 1.0;
    std::string url;
    std::vector<std::string> evals;
    std::vector<std::string> navigations;
    int reloads = 0;
    int plain_text_pastes = 0;
    Bytes icon;
    // Every operation in order: "show", "hide", "unminimize", "focus", "fullscreen:on", ...
    std::vector<std::string> operations;
    // Fails every query and change, to test callers that drop errors.
    bool failing = false;
};

struct RecordedMenuItem {
    bool enabled = true;
    bool checked = false;
    bool checkable = false;
};

// Thread: created on the test's thread, which acts as the main thread; post() may be called
// from any thread and its work runs when the test pumps.
class TestingBackend final : public Backend {
  public:
    TestingBackend();

    // Backend
    void set_host(BackendHost* host) override { host_ = host; }
    void detach_host() override;
    int run(const std::vector<std::string>& argv) override;
    void quit(int status) override;
    void post(std::function<void()> work) override;
    bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
    void restart() override { ++restarts; }
    void set_bridge_script(std::string script) override { bridge_script = std::move(script); }
    void set_default_icon(const RawImage& icon) override { default_icon = icon; }
    std::expected<void, std::string> create_window(WindowConfig config) override;
    bool has_window(const std::string& label) const override { return windows.contains(label); }
    std::vector<std::string> window_labels() const override;
    std::expected<void, std::string> show(const std::string& label) override;
    std::expected<void, std::string> hide(const std::string& label) override;
    std::expected<void, std::string> unminimize(const std::string& label) override;
    std::expected<void, std::string> set_focus(const std::string& label) override;
    std::expected<bool, std::string> is_fullscreen(const std::string& label) override;
    std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) override;
    std::expected<bool, std::string> is_visible(const std::string& label) override;
    std::expected<bool, std::string> is_focused(const std::string& label) override;
    std::expected<void, std::string> eval(const std::string& label,
                                          const std::string& script) override;
    std::expected<void, std::string> set_zoom(const std::string& label, double factor) override;
    std::expected<void, std::string> navigate(const std::string& label,
                                              const std::string& url) override;
    std::expected<void, std::string> reload(const std::string& label) override;
    std::expected<void, std::string> paste_as_plain_text(const std::string& label) override;
    std::expected<void, std::string> set_icon(const std::string& label, const Bytes& png) override;
    void enable_window_state(std::filesystem::path file) override {
        window_state_file = std::move(file);
    }
    std::expected<void, std::string> set_menu(const Menu& menu) override;
    std::expected<void, std::string> set_item_enabled(const std::string& id, bool enabled) override;
    std::expected<void, std::string> set_item_checked(const std::string& id, bool checked) override;
    std::expected<bool, std::string> is_item_checked(const std::string& id) override;
    std::expected<bool, std::string> is_item_enabled(const std::string& id) override;

    // Runs queued main-thread work; returns how many items ran.
    std::size_t pump();
    // Pumps until `done` is true or `timeout` passes; returns `done()`.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Events a desktop would send.
    void fire_reopen() { host_->on_reopen(); }
    void fire_second_instance(std::vector<std::string> argv, std::string cwd = "/") {
        host_->on_second_instance(std::move(argv), std::move(cwd));
    }
    bool fire_close_requested(const std::string& label) { return host_->on_close_requested(label); }
    void fire_menu(const std::string& id) { host_->on_menu_event(id); }
    // Sends a page message as the bridge script would and pumps until it is answered.
    std::optional<Answer>
    send_page_message(const std::string& label, const std::string& page_url,
                      const std::string& body,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // The bridge key embedded in the injected bridge script.
    std::string bridge_key() const;
    // A bridge-script body for `cmd` with `args`, signed with the right key.
    std::string request_body(const std::string& cmd, const Json& args = Json::object()) const;
    bool fire_navigation(const std::string& label, const std::string& url);
    void fire_new_window(const std::string& label, const std::string& url);
    void fire_page_load(const std::string& label, const std::string& url, PageLoadStage stage);
    // A new page replaces the old one in the window's top frame.
    void fire_page_commit(const std::string& label);
    bool fire_download(const std::string& label, DownloadEvent& event);

    std::map<std::string, RecordedWindow> windows;
    std::vector<std::string> window_order;
    Menu menu;
    std::map<std::string, RecordedMenuItem> menu_items;
    std::string bridge_script;
    RawImage default_icon;
    std::filesystem::path window_state_file;
    int restarts = 0;
    std::optional<int> quit_status;
    // Makes the next create_window fail with this text.
    std::optional<std::string> fail_create_window;

  private:
    RecordedWindow* find(const std::string& label);
    BackendHost* host_ = nullptr;
    std::thread::id main_;
    std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::deque<std::function<void()>> queue_;
};

} // namespace fw::testing
