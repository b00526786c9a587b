// A private, hermetic session bus for one test process (no service directories, so nothing
// is started on demand), and python-dbusmock servers started on it and ended by their pid.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace desktop_test {

// Runs the default main context until `done` or `timeout`; answers done().
template <class Done>
bool iterate_until(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class PrivateBus {
  public:
    PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
    ~PrivateBus() {
        for (auto pid : mocks_) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        // The bus goes down only once every reference to its connection is gone.
        if (connection_ != nullptr)
            g_object_unref(connection_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The session-bus connection of this process (now the private bus).
    GDBusConnection* connection() {
        if (connection_ == nullptr)
            connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        return connection_;
    }

    // Starts `python3 -m dbusmock ARGS...` and waits until it owns `name`.
    bool start_mock(const std::vector<std::string>& args, const std::string& name) {
        std::vector<const char*> argv = {"/usr/bin/python3", "-m", "dbusmock"};
        for (const auto& arg : args)
            argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        GPid pid = 0;
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr,
                           G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        mocks_.push_back(pid);
        return iterate_until([&] { return has_owner(name); });
    }

    bool has_owner(const std::string& name) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply == nullptr)
            return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned == TRUE;
    }

    // Calls a method and answers the reply (owned by the caller), or nullptr with a failure.
    GVariant* call(const std::string& name, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection(), name.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters,
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }

  private:
    GTestDBus* bus_;
    GDBusConnection* connection_ = nullptr;
    std::vector<GPid> mocks_;
};

} // namespace desktop_test
