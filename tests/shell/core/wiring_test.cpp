// The program's own wiring (the shell's builder and the program's hooks) over fake desktop
// components on the headless backend: the start-up order, what the set-up hook connects, and
// that nothing of it reaches the session bus.
#include <orvane_chat/app.hpp>
#include <orvane_chat/icon.hpp>
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/menu.hpp>
#include <orvane_shell/shell.hpp>
#include <orvane_shell/urls.hpp>

#include <framework/testing/fake_desktop.hpp>
#include <framework/testing/testing_backend.hpp>
#include <framework/updater/updater.hpp>

#include <eventually.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <shell/test_spec.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <test_files.hpp>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using fw::Json;

constexpr orvane_shell::Spec SPEC = shell_test::spec_with();
constexpr const char* OWN_PAGE = "app://localhost/index.html";
// A 1 x 1 window icon, the application's own: applied when no alternate image is at hand.
constexpr std::array<std::uint8_t, 4> WINDOW_ICON_RGBA = {0, 0, 255, 255};

// A program put together as run_main does, over fakes: the shell's builder, the program's
// hooks, then build and run. The cache plugin is left out (its own tests cover it).
class ProgramWiring : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("ORVANE_NO_WEB_UPDATE", "1", 1);
        ::setenv("ORVANE_NO_APP_UPDATE", "1", 1);
        orvane_shell::config::set(SPEC);
        bundles->embedded = bundles->active = "1.0.0";
    }

    fw::AppContext context() const {
        fw::AppContext made;
        made.config.product_name = "Orvane Chat";
        made.config.identifier = std::string(SPEC.identifier);
        made.config.plugins["updater"] = shell_test::updater_settings();
        made.config.plugins["deep-link"] = deep_link_settings;
        made.assets = std::make_unique<fw::EmptyAssets>();
        made.window_icon = fw::RawImage{WINDOW_ICON_RGBA, 1, 1};
        made.access.allow_app_commands_from("main");
        return made;
    }

    // Builds the program's wiring; the application is not run yet.
    fw::App build() {
        fw::Builder builder = orvane_shell::builder(bundles, fakes.components());
        orvane_chat::install(builder, bundles);
        auto built = builder.build(context(), backend);
        EXPECT_TRUE(built) << built.error();
        return std::move(*built);
    }

    fw::Answer call(const std::string& command, const Json& args = Json::object()) {
        auto answer =
            backend->send_page_message("main", OWN_PAGE, backend->request_body(command, args));
        return answer.value_or(fw::Answer{false, "(no answer)"});
    }

    std::vector<std::string>& operations() { return backend->windows.at("main").operations; }

    const Json deep_link_settings = {{"desktop", {{"schemes", {"orvane-chat"}}}}};
    test_files::TempDir home;
    fw::testing::FakeDesktop fakes;
    std::shared_ptr<orvane_shell::Bundles> bundles = std::make_shared<orvane_shell::Bundles>();
    std::shared_ptr<fw::testing::TestingBackend> backend =
        std::make_shared<fw::testing::TestingBackend>();
};

TEST_F(ProgramWiring, TheBuilderStartsTheKeychainReadBeforeTheApplicationIsBuilt) {
    const auto api_host = orvane_shell::api_host();
    ASSERT_FALSE(api_host.empty());
    fakes.keychain->put(std::string(SPEC.identifier), api_host, "kept-token");
    fw::Builder builder = orvane_shell::builder(bundles, fakes.components());
    EXPECT_TRUE(test_wait::eventually([&] { return !fakes.keychain->calls().empty(); }));
    EXPECT_EQ(fakes.keychain->calls(), std::vector<std::string>{"read"});

    orvane_chat::install(builder, bundles);
    auto built = builder.build(context(), backend);
    ASSERT_TRUE(built) << built.error();
    built->run({"orvane-chat"});
    EXPECT_EQ(call("auth_token").text, "\"kept-token\"");
}

TEST_F(ProgramWiring, TheMenuAndTheComponentsAreReadyBeforeTheSetUpHookRuns) {
    ASSERT_TRUE(fakes.user_defaults->write(orvane_chat::icon::PREFERENCE_KEY, "ink"));
    fakes.autostart->set_enabled(true);
    fw::App app = build();
    const auto handle = app.handle();

    // Built, not yet run: the menu hook has made the icon submenu and the application menu
    // around it, the components are set up, and no window is open.
    EXPECT_TRUE(handle.state<orvane_chat::icon::IconMenu>());
    EXPECT_TRUE(handle.state<orvane_shell::menu::MenuState>());
    EXPECT_TRUE(backend->menu_items.at("icon:ink").checked);
    EXPECT_FALSE(backend->menu_items.at("restart-update").enabled);
    EXPECT_FALSE(backend->menu_items.at("launch-at-login").checked);
    EXPECT_EQ(fakes.deep_links->settings(), deep_link_settings);
    auto updater = handle.state<fw::updater::Component>();
    ASSERT_TRUE(updater);
    EXPECT_TRUE(updater->builder());
    EXPECT_EQ(backend->window_state_file.filename(), ".window-state.json");
    EXPECT_TRUE(backend->windows.empty());
}

TEST_F(ProgramWiring, TheSetUpHookConnectsTheComponentsInItsOrder) {
    ASSERT_TRUE(fakes.user_defaults->write(orvane_chat::icon::PREFERENCE_KEY, "ink"));
    fakes.autostart->set_enabled(true);
    fakes.deep_links->set_launch_urls(std::vector<std::string>{"orvane-chat://open/inbox"});
    fw::App app = build();
    app.run({"orvane-chat", "orvane-chat://open/inbox"});

    // The main window opens; the launch URL brings it forward; the check mark follows the
    // system; the chosen icon is applied last.
    ASSERT_TRUE(backend->windows.contains("main"));
    EXPECT_EQ(backend->windows.at("main").config.entry, "index.html");
    EXPECT_EQ(operations(), (std::vector<std::string>{"unminimize", "show", "focus", "icon"}));
    EXPECT_TRUE(backend->menu_items.at("launch-at-login").checked);
    EXPECT_TRUE(backend->menu_items.at("icon:ink").checked);

    // The notification clicks and the deep links reach the shell.
    const std::vector<std::string> forward = {"unminimize", "show", "focus"};
    operations().clear();
    fakes.notifications->fire({"tap", 1});
    EXPECT_EQ(operations(), forward);
    operations().clear();
    fakes.deep_links->fire(R"(["orvane-chat://open/inbox"])");
    EXPECT_EQ(operations(), forward);

    // The run-loop events: closing the main window hides it.
    operations().clear();
    EXPECT_TRUE(backend->fire_close_requested("main"));
    EXPECT_EQ(operations(), std::vector<std::string>{"hide"});
}

TEST_F(ProgramWiring, CommandsAndMenuItemsReachTheFakes) {
    fw::App app = build();
    app.run({"orvane-chat"});
    EXPECT_EQ(call("set_badge", {{"count", 3}}).text, "null");
    EXPECT_EQ(fakes.badge->calls(), std::vector<std::optional<std::int64_t>>{3});
    EXPECT_EQ(call("autostart_set", {{"on", true}}).text, "true");
    EXPECT_TRUE(*fakes.autostart->is_enabled());
    EXPECT_EQ(call("app_icon_set", {{"id", "mist"}}).text, "\"mist\"");
    backend->pump();
    EXPECT_EQ(fakes.user_defaults->read(orvane_chat::icon::PREFERENCE_KEY), "mist");
    EXPECT_EQ(fakes.broadcast->posted(),
              std::vector<std::string>{orvane_chat::icon::changed_notice()});
    EXPECT_EQ(call("auth_set_token", {{"token", "page-token"}}).text, "null");
    EXPECT_TRUE(test_wait::eventually([&] {
        return fakes.keychain->secret(std::string(SPEC.identifier), orvane_shell::api_host()) ==
               "page-token";
    }));
    backend->fire_menu("launch-at-login");
    EXPECT_FALSE(*fakes.autostart->is_enabled());
}

// A listener at the session-bus address that counts and drops every connection: a client that
// reaches it fails at once instead of waiting for the bus to answer.
class BusProbe {
  public:
    BusProbe() {
        const auto socket_path = dir_.path() / "bus";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        bound_ = listener_ >= 0 &&
                 ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 16) == 0;
        address_ = "unix:path=" + socket_path.string();
        watcher_ = std::thread([this] {
            while (!stop_) {
                pollfd watched{listener_, POLLIN, 0};
                if (::poll(&watched, 1, 20) == 1) {
                    const int connection = ::accept(listener_, nullptr, nullptr);
                    if (connection >= 0) {
                        ++connections_;
                        ::close(connection);
                    }
                }
            }
        });
    }
    ~BusProbe() {
        stop_ = true;
        watcher_.join();
        ::close(listener_);
    }
    BusProbe(const BusProbe&) = delete;
    BusProbe& operator=(const BusProbe&) = delete;

    bool ready() const { return bound_; }
    const std::string& address() const { return address_; }
    int connections() const { return connections_; }

  private:
    test_files::TempDir dir_;
    int listener_ = -1;
    bool bound_ = false;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread watcher_;
};

TEST_F(ProgramWiring, NothingReachesTheSessionBus) {
    BusProbe bus;
    ASSERT_TRUE(bus.ready());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    // Start-up, the keychain read, commands of every component, menu items and closing.
    fw::App app = build();
    app.run({"orvane-chat", "orvane-chat://open/inbox"});
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
             {"notify", {{"title", "t"}, {"body", "b"}}},
             {"set_badge", {{"count", 2}}},
             {"open_external", {{"url", "https://example.com/"}}},
             {"autostart_set", {{"on", true}}},
             {"autostart_get", Json::object()},
             {"app_icon_set", {{"id", "ink"}}},
             {"auth_set_token", {{"token", "page-token"}}},
             {"auth_begin", {{"again", false}}},
             {"bundle_info", Json::object()}})
        EXPECT_TRUE(call(command, args).ok) << command;
    for (const char* item : {"icon:midnight", "launch-at-login", "zoom-in", "settings"})
        backend->fire_menu(item);
    backend->fire_second_instance({"orvane-chat", "orvane-chat://open/x"});
    EXPECT_TRUE(backend->fire_close_requested("main"));
    EXPECT_TRUE(test_wait::eventually([&] {
        return fakes.keychain->secret(std::string(SPEC.identifier), orvane_shell::api_host()) ==
               "page-token";
    }));
    backend->pump();
    EXPECT_EQ(bus.connections(), 0);

    // The probe sees a client that does go to the session bus.
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_EQ(connection, nullptr);
    if (connection != nullptr)
        g_object_unref(connection);
    if (error != nullptr)
        g_error_free(error);
    EXPECT_TRUE(test_wait::eventually([&] { return bus.connections() > 0; }));
}

} // namespace
