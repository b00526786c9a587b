// Shared set-up of the menu, icon and Dock tile tests: a temporary home with its own XDG folders,
// a private hermetic session bus, and a headless application with the menu and icon hooks.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <test_files.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace menu_test {

using test_files::TempDir;

// The process's surroundings for every test: HOME and the XDG folders in a temporary folder
// and a private session bus with no service folders (nothing is started on demand).
class DesktopEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        const auto& home = home_->path();
        for (const char* sub : {"config", "data", "cache", "runtime", "empty"})
            std::filesystem::create_directories(home / sub);
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (home / "empty").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (home / "empty").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("DISPLAY");
        ::unsetenv("ORVANE_CHANNEL");
        // Keep the update checks that the menu starts away from any network.
        ::setenv("ORVANE_UPDATES", "http://127.0.0.1:9", 1);
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    void TearDown() override {
        // The process's shared session connection must not end the process when the daemon
        // goes; and the daemon object is left to the process's end, because releasing it waits
        // for that shared connection to be released first.
        if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(shared, FALSE);
            g_object_unref(shared);
        }
        g_test_dbus_stop(bus_);
        home_.reset();
    }
    static std::filesystem::path config_home() { return std::getenv("XDG_CONFIG_HOME"); }

  private:
    std::unique_ptr<TempDir> home_;
    GTestDBus* bus_ = nullptr;
};

// Pumps the default GLib main context until `done` or the timeout.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (g_main_context_iteration(nullptr, FALSE) == FALSE)
            g_usleep(2000);
    }
    return true;
}

} // namespace menu_test
