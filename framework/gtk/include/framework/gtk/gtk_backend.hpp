// The real backend: a unique GtkApplication with WebKitGTK web views, the menu bar, own content
// under the "app" scheme, the page bridge and window-state memory.
#pragma once

#include <framework/core/backend.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fw::gtk {

struct GtkBackendOptions {
    // The application identifier: the unique name on the session bus.
    std::string identifier{};
    // The per-application data directory; WebKit keeps its data and cache under "webkit" in
    // it. Empty: WebKit keeps nothing on disk.
    std::filesystem::path data_dir{};
    // Shown by the About item.
    std::string product_name{};
    std::string version{};
};

// Thread: constructed on the main thread; every method except post() and is_main_thread() is
// called on the main thread only.
class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(GtkBackendOptions options);
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    // The arguments of this process's launch (argv[0] first); empty until the loop started.
    const std::vector<std::string>& launch_arguments() const;
    // The options' data directory, product name and version, for a backend made with the
    // identifier alone so that it could claim the instance before the application context
    // existed. Before the application is built.
    void set_details(std::filesystem::path data_dir, std::string product_name, std::string version);

    // Registers the unique application on the session bus; a launch that finds it registered
    // already hands its command line over and is done. Without a session bus the application
    // is not unique and every launch is primary.
    InstanceClaim claim_instance(const std::vector<std::string>& argv) override;

    void set_host(BackendHost* host) override;
    void detach_host() override;
    int run(const std::vector<std::string>& argv) override;
    void quit(int status) override;
    void post(std::function<void()> work) override;
    bool is_main_thread() const override;
    void restart() override;

    void set_bridge_script(std::string script) override;
    void set_default_icon(const RawImage& icon) override;
    std::expected<void, std::string> create_window(WindowConfig config) override;
    bool has_window(const std::string& label) const override;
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

    void enable_window_state(std::filesystem::path file) override;

    std::expected<void, std::string> set_menu(const Menu& menu) override;
    std::expected<void, std::string> set_item_enabled(const std::string& id, bool enabled) override;
    std::expected<void, std::string> set_item_checked(const std::string& id, bool checked) override;
    std::expected<bool, std::string> is_item_checked(const std::string& id) override;
    std::expected<bool, std::string> is_item_enabled(const std::string& id) override;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

} // namespace fw::gtk
