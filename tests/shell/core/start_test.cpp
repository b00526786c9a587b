// The shell started on the headless backend: the main window and its page global, dispatch,
// closing and reopening the main window.
#include <orvane_chat/app.hpp>
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/page_global.hpp>
#include <orvane_shell/shell.hpp>

#include <framework/testing/fake_desktop.hpp>
#include <framework/testing/map_assets.hpp>
#include <framework/testing/testing_backend.hpp>

#include <gtest/gtest.h>
#include <shell/test_spec.hpp>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

using fw::Json;

// The spec gives the test's identifier and API base; SetUp installs it with config::set, and the
// shell's URL functions used below read from it.
constexpr orvane_shell::Spec SPEC =
    shell_test::spec_with("org.example.shelltest", "https://chat.example.com");

// SetUp gives each process its own HOME and sets flags that turn off web and app updates and
// select the built-in web client. It then builds the program's wiring with the test's command
// handler and runs it. TearDown destroys the app before removing HOME.
class Shell : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("orvane-shell-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("ORVANE_NO_WEB_UPDATE", "1", 1);
        ::setenv("ORVANE_NO_APP_UPDATE", "1", 1);
        ::setenv("ORVANE_BUILTIN_WEB", "1", 1);
        orvane_shell::config::set(SPEC);

        fw::AppContext context;
        context.config.identifier = "org.example.shelltest";
        // A small in-memory web client.
        context.assets =
            std::make_unique<fw::testing::MapAssets>(std::map<std::string, std::string>{
                {"/index.html", "<title>entry</title>"},
                {"/desktop-bundle.json", "{\"version\":\"20261114-132627-88c26b6b9cd7\"}\n"}});
        context.config.plugins["deep-link"] = {{"desktop", {{"schemes", {"orvane-chat"}}}}};
        context.config.plugins["updater"] = shell_test::updater_settings();
        context.access.allow_app_commands_from("main");
        // take_assets reads the bundle version from desktop-bundle.json in the assets, which
        // becomes the embedded and active version checked below.
        bundles = orvane_shell::take_assets(context);

        backend = std::make_shared<fw::testing::TestingBackend>();
        // The program's own wiring over fake desktop components, with a command handler of the
        // test's in place of the icon support.
        fw::Builder builder = orvane_shell::builder(bundles, fakes.components());
        orvane_chat::install(builder, bundles);
        // The handler receives the application's command names. The lambda records every name it
        // is asked about but serves only app_icon_get, answering "deep". Returning false for
        // app_icon_set makes dispatch answer not found instead of passing the name on to the
        // shell.
        builder.invoke_handler(orvane_shell::handler(app_commands, [this](fw::Invoke& invoke) {
            app_handled.push_back(invoke.name);
            if (invoke.name != "app_icon_get")
                return false;
            invoke.responder.resolve("deep");
            return true;
        }));
        auto built = builder.build(std::move(context), backend);
        ASSERT_TRUE(built) << built.error();
        app = std::make_unique<fw::App>(std::move(*built));
        app->run({"orvane-chat"});
    }
    void TearDown() override {
        app.reset();
        std::filesystem::remove_all(home);
    }

    // Returns nullopt when the page gets no answer.
    std::optional<fw::Answer> call(const std::string& cmd, const Json& args = Json::object()) {
        return backend->send_page_message("main", "app://localhost/index.html",
                                          backend->request_body(cmd, args));
    }

    // The names sent to the test's handler rather than to the shell.
    static constexpr std::array<std::string_view, 2> app_commands{"app_icon_get", "app_icon_set"};
    std::filesystem::path home;
    std::shared_ptr<orvane_shell::Bundles> bundles;
    fw::testing::FakeDesktop fakes;
    std::shared_ptr<fw::testing::TestingBackend> backend;
    std::unique_ptr<fw::App> app;
    std::vector<std::string> app_handled;
};

// The initialization script is built from the API base, the auth base and the active bundle
// version, so the page global carries those values. All four window callbacks must be installed.
TEST_F(Shell, TheMainWindowOpensOnTheEntryPageWithThePageGlobal) {
    ASSERT_TRUE(backend->windows.contains("main"));
    const auto& window = backend->windows.at("main").config;
    EXPECT_EQ(window.entry, "index.html");
    EXPECT_EQ(window.title, "Orvane Chat");
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 820);
    EXPECT_EQ(window.min_width, 720);
    EXPECT_EQ(window.min_height, 520);
    EXPECT_EQ(bundles->active, "20261114-132627-88c26b6b9cd7");
    EXPECT_EQ(window.initialization_script,
              orvane_shell::page_global_script(orvane_shell::api_base(),
                                               orvane_shell::config::auth_base(),
                                               "20261114-132627-88c26b6b9cd7"));
    EXPECT_TRUE(window.on_navigation && window.on_new_window && window.on_page_load &&
                window.on_download);
}

TEST_F(Shell, DispatchSendsTheApplicationsNamesToItsHandler) {
    auto icon = call("app_icon_get");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->text, "\"deep\"");
    // A listed name the application's handler does not serve never reaches the shell.
    auto set = call("app_icon_set", {{"id", "ink"}});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->text, "Command app_icon_set not found");
    EXPECT_EQ(app_handled, (std::vector<std::string>{"app_icon_get", "app_icon_set"}));

    for (const char* name : {"notify_request", "notify_permission"}) {
        auto granted = call(name);
        ASSERT_TRUE(granted);
        EXPECT_EQ(granted->text, "\"granted\"");
    }
    // bundle_info reports the version from desktop-bundle.json as both embedded and active, with
    // nothing staged.
    auto info = call("bundle_info");
    ASSERT_TRUE(info);
    EXPECT_EQ(
        info->text,
        R"({"embedded":"20261114-132627-88c26b6b9cd7","active":"20261114-132627-88c26b6b9cd7","staged":null})");
    auto unknown = call("Notify");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->text, "Command Notify not found");
}

// Closing main is intercepted (true) and only hides the window. Reopening unminimizes, shows and
// focuses it, in that order.
TEST_F(Shell, ClosingTheMainWindowHidesItAndReopenShowsItFocused) {
    auto& main = backend->windows.at("main");
    main.operations.clear();
    EXPECT_TRUE(backend->fire_close_requested("main"));
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(main.operations, (std::vector<std::string>{"hide"}));

    main.minimized = true;
    main.operations.clear();
    backend->fire_reopen();
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_EQ(main.operations, (std::vector<std::string>{"unminimize", "show", "focus"}));

    // Other windows keep the default handling.
    EXPECT_FALSE(backend->fire_close_requested("other"));
}

// In full screen, the close leaves full screen and answers at once; the hide follows later on the
// run loop. pump_until gives up after five seconds.
TEST_F(Shell, ClosingInFullScreenLeavesFullScreenFirst) {
    auto& main = backend->windows.at("main");
    main.fullscreen = true;
    main.operations.clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(backend->fire_close_requested("main"));
    // Answered at once: still visible, full screen being left.
    EXPECT_TRUE(main.visible);
    EXPECT_EQ(main.operations, (std::vector<std::string>{"fullscreen:off"}));
    ASSERT_TRUE(backend->pump_until([&] { return !main.visible; }, std::chrono::seconds(5)));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(800)); // one poll of 50 ms, then 750 ms
    EXPECT_EQ(main.operations, (std::vector<std::string>{"fullscreen:off", "hide"}));
}

// A second launch shows and focuses a hidden main window.
TEST_F(Shell, ASecondLaunchWithoutArgumentsBringsTheWindowForward) {
    auto& main = backend->windows.at("main");
    (void)backend->hide("main");
    main.operations.clear();
    backend->fire_second_instance({"orvane-chat"});
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.focused);
}

// focus_main on an app that has no main window leaves the backend with no windows; it creates
// none.
TEST(FocusMain, WithoutAMainWindowDoesNothing) {
    auto backend = std::make_shared<fw::testing::TestingBackend>();
    fw::Builder builder;
    auto built = builder.build(fw::AppContext{}, backend);
    ASSERT_TRUE(built);
    orvane_shell::focus_main(built->handle());
    EXPECT_TRUE(backend->windows.empty());
}

} // namespace
