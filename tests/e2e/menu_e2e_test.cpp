// The real program: menu actions triggered through the application's exported action group
// (org.gtk.Actions on the session bus) and the page's app_icon_set.
#include <framework/core/broadcast.hpp>

#include <e2e/session.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::filesystem::path program() {
    return std::getenv("ORVANE_E2E_PROGRAM");
}
const std::string IDENTIFIER = MENU_E2E_IDENTIFIER;

// The condition is polled every 50 ms until the timeout. Between polls, all pending events of the
// default main context are handled, so signal callbacks can change what the condition reads. One
// last check after the deadline counts a condition that became true during the final sleep.
template <class F> bool eventually(F condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        // Signal subscriptions of this thread are delivered through its main context.
        while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
        }
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// A connection of the test to the session's bus.
class Bus {
  public:
    explicit Bus(const std::string& address) {
        // The connection authenticates as a client and registers with the bus. If it fails,
        // connection_ stays null, which connected() reports.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    // The signal subscription is removed before the connection it belongs to is released.
    ~Bus() {
        if (subscription_ != 0)
            g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        if (connection_ != nullptr)
            g_object_unref(connection_);
    }
    // Copying is deleted because the destructor unrefs the connection, and two copies would
    // release it twice.
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    bool connected() const { return connection_ != nullptr; }

    // The application's action group, exported by GApplication under its identifier.
    std::string actions_path() const {
        // This turns an identifier such as "a.b.c" into the object path "/a/b/c".
        std::string path = "/" + IDENTIFIER;
        std::ranges::replace(path, '.', '/');
        return path;
    }
    // The exported action of the menu item `id` (named "item<N>-<id>").
    std::optional<std::string> action_for(std::string id) {
        // The backend writes characters that action names cannot hold as "-".
        std::ranges::replace(id, ':', '-');
        // List returns every exported action name. A null reply, after an error or the 5000 ms
        // timeout, gives nullopt.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, IDENTIFIER.c_str(), actions_path().c_str(), "org.gtk.Actions", "List",
            nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply == nullptr)
            return std::nullopt;
        std::optional<std::string> found;
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        // A name matches when it starts with "item" and ends with "-" plus the id. For
        // "icon:midnight" that means "item<N>-icon-midnight". If several names match, the last one
        // wins. "&s" borrows the string from the reply, so it is copied into found before the
        // unref.
        while (g_variant_iter_next(names, "&s", &name))
            if (std::string_view(name).ends_with("-" + id) &&
                std::string_view(name).starts_with("item"))
                found = name;
        g_variant_iter_free(names);
        g_variant_unref(reply);
        return found;
    }
    // Activate sends the action name with no parameter and empty platform data. The result is
    // false when no action matches or the call fails.
    bool activate(const std::string& id) {
        auto action = action_for(id);
        if (!action)
            return false;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, IDENTIFIER.c_str(), actions_path().c_str(), "org.gtk.Actions", "Activate",
            g_variant_new("(sava{sv})", action->c_str(), nullptr, nullptr), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
        return reply != nullptr;
    }
    void listen(const std::string& notice) {
        auto address = fw::broadcast_address(notice);
        // Each signal at the notice's broadcast address adds one to notices. The callback runs on
        // this thread when eventually handles the main context.
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, address->interface_name.c_str(), address->member.c_str(),
            address->path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { ++*static_cast<std::atomic<int>*>(data); },
            &notices, nullptr);
        // This makes a round trip to the bus daemon after subscribing. The daemon handles this
        // connection's messages in order, so its reply means the match rule is in place before the
        // test triggers the signal.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
    }
    // notices counts the signals received since listen was called. The tests compare it with exact
    // totals.
    std::atomic<int> notices{0};

  private:
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
};

// The whole file is returned. A file that cannot be opened yields an empty string.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MenuEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        auto session = e2e::Session::start();
        ASSERT_TRUE(session.has_value()) << session.error();
        session_ = std::move(*session);
        auto launched = session_->launch(program());
        ASSERT_TRUE(launched.has_value()) << launched.error();
        // The bus connection is opened only after the program has launched.
        bus_ = std::make_unique<Bus>(session_->desktop().bus_address());
        ASSERT_TRUE(bus_->connected());
    }
    void TearDown() override {
        if (HasFailure() && session_)
            std::cerr << "program standard error:\n" << session_->stderr_text();
    }
    e2e::ControlServer& page() { return session_->page(); }
    // The program's autostart entry and defaults.ini are looked for under this folder.
    std::filesystem::path config_home() const { return session_->desktop().root() / "config"; }
    // The page's width in CSS pixels shrinks as the web view's zoom level grows.
    // The main window's icon as the window manager sees it (_NET_WM_ICON), or empty.
    std::string window_icon() {
        // The icon is read with xprop by window title. It is empty when xprop fails or exits
        // nonzero.
        auto shown =
            e2e::run_to_end({"xprop", "-name", "Orvane Chat", "_NET_WM_ICON"},
                            session_->desktop().environment(), session_->desktop().root(), 10s);
        return shown && shown->status == 0 ? shown->out : std::string();
    }
    double page_width() {
        return page().run("return window.innerWidth;").value_or(0.0).get<double>();
    }

    std::unique_ptr<e2e::Session> session_;
    std::unique_ptr<Bus> bus_;
};

TEST_F(MenuEndToEnd, ZoomItemsChangeThePageZoom) {
    const double start = page_width();
    ASSERT_GT(start, 0.0);
    // The ratio of the start width to the current width is the zoom factor, with a tolerance of
    // 0.02. For example, a start width of 1000 and a width of 909 gives about 1.1.
    auto zoomed = [&](double factor) {
        return eventually([&] { return std::abs(start / page_width() - factor) < 0.02; });
    };
    ASSERT_TRUE(bus_->activate("zoom-in"));
    EXPECT_TRUE(zoomed(1.1));
    ASSERT_TRUE(bus_->activate("zoom-out"));
    // Two zoom-outs from 1.1 must reach 0.9, so the test expects each item to move the zoom by
    // 0.1.
    ASSERT_TRUE(bus_->activate("zoom-out"));
    EXPECT_TRUE(zoomed(0.9));
    ASSERT_TRUE(bus_->activate("zoom-reset"));
    EXPECT_TRUE(zoomed(1.0));
}

TEST_F(MenuEndToEnd, ReloadLoadsThePageAgain) {
    // A global set before the reload must be gone afterwards, which shows that a new page was
    // loaded.
    ASSERT_TRUE(page().run("window.__marker = 1; return 1;").has_value());
    ASSERT_TRUE(bus_->activate("reload"));
    ASSERT_TRUE(page().wait_ready(60s).has_value());
    EXPECT_EQ(page().run("return typeof window.__marker;").value_or(""), "undefined");
}

TEST_F(MenuEndToEnd, SettingsOpensTheSettingsView) {
    ASSERT_TRUE(page().run("await window.e2e.listen('orvane://open'); return 1;").has_value());
    ASSERT_TRUE(bus_->activate("settings"));
    // The settings item sends the same open event as a link, with the path "/?view=settings".
    auto payload = page().wait_event("orvane://open");
    ASSERT_TRUE(payload.has_value()) << payload.error();
    EXPECT_EQ(*payload, (e2e::Json{{"path", "/?view=settings"}}));
}

TEST_F(MenuEndToEnd, OpenAtLoginTogglesTheAutostartEntry) {
    const auto entry = config_home() / "autostart" / (IDENTIFIER + ".desktop");
    // The session is new, so the entry must not exist before the first toggle.
    ASSERT_FALSE(std::filesystem::exists(entry));
    ASSERT_TRUE(bus_->activate("launch-at-login"));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(entry); }));
    ASSERT_TRUE(bus_->activate("launch-at-login"));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(entry); }));
}

TEST_F(MenuEndToEnd, AppIconSetChangesTheWindowIconStoresAnnouncesAndAnswers) {
    // The test subscribes before any change, so the first notice makes the count exactly 1.
    bus_->listen(IDENTIFIER + ".AppIconChanged");
    const std::string own_icon = window_icon();
    auto answer =
        page().run("return await window.__ORVANE_IPC__.invoke('app_icon_set', {id: 'ink'});");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "ink");
    EXPECT_TRUE(eventually([&] { return bus_->notices.load() == 1; }));
    // The stored choice must be exactly this text, with no other keys.
    EXPECT_EQ(read_text(config_home() / IDENTIFIER / "defaults.ini"), "[Defaults]\nAppIcon=ink\n");
    // The window now shows the "ink" picture.
    EXPECT_TRUE(eventually([&] {
        const auto icon = window_icon();
        return !icon.empty() && icon != own_icon;
    })) << own_icon.substr(0, 200);
    EXPECT_EQ(page().run("return await window.__ORVANE_IPC__.invoke('app_icon_get');").value_or(""),
              "ink");
    // Icon ids are matched with case, so "Ink" is refused with an error message naming it.
    auto refused = page().run(
        "try { await window.__ORVANE_IPC__.invoke('app_icon_set', {id: 'Ink'}); return 'ok'; }"
        " catch (e) { return String(e && e.message !== undefined ? e.message : e); }");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "no app icon called Ink");
    // The menu shows the choice, and a choice from the menu goes the same way.
    const std::string ink_icon = window_icon();
    // The menu item's id contains ':', which action_for rewrites to '-' to find the action.
    ASSERT_TRUE(bus_->activate("icon:midnight"));
    EXPECT_TRUE(eventually([&] { return bus_->notices.load() == 2; }));
    EXPECT_EQ(read_text(config_home() / IDENTIFIER / "defaults.ini"),
              "[Defaults]\nAppIcon=midnight\n");
    std::string midnight_icon;
    EXPECT_TRUE(eventually([&] {
        midnight_icon = window_icon();
        return !midnight_icon.empty() && midnight_icon != ink_icon;
    }));

    // The next start shows the stored choice from the first.
    session_->stop();
    ASSERT_TRUE(session_->launch(program()).has_value());
    EXPECT_TRUE(eventually([&] { return window_icon() == midnight_icon; }))
        << window_icon().substr(0, 200);
}

} // namespace
