// A private desktop session for end-to-end tests: Xvfb on a free display, openbox, a hermetic
// session bus and temporary home and XDG folders.
#pragma once

#include "process.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// Thread: the test's. Everything it started ends, by PID, when it is destroyed.
class Desktop {
  public:
    // Starts the display, the window manager and the bus. `with_window_manager` false skips
    // openbox (full screen and iconify then do nothing).
    static std::expected<std::unique_ptr<Desktop>, std::string>
    start(bool with_window_manager = true);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    const std::string& display() const { return display_; }
    const std::string& bus_address() const { return bus_address_; }

    // The environment for programs of this session: the test's own, with the display, bus,
    // home and XDG folders of the session and the desktop-detection variables removed.
    // `extra` entries ("K=V") are added last and replace earlier ones.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
    // Points this test process itself at the session (for in-process GTK tests).
    void enter() const;

  private:
    Desktop() = default;
    std::map<std::string, std::string> variables() const;

    std::filesystem::path root_;
    std::string display_;
    std::string bus_address_;
    ChildProcess xvfb_;
    ChildProcess window_manager_;
    ChildProcess bus_;
};

} // namespace e2e
