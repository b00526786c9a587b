// The application's side of the update checks on the headless backend: the manifest request
// the shell makes, the notification it shows and the menu item it enables.
#include "update_program.hpp"

#include <orvane_chat/app.hpp>
#include <orvane_shell/app_update.hpp>
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/menu.hpp>
#include <orvane_shell/shell.hpp>

#include <framework/core/app.hpp>
#include <framework/testing/fake_desktop.hpp>
#include <framework/testing/testing_backend.hpp>

#include <gtest/gtest.h>
#include <shell/test_spec.hpp>
#include <updater/updater_fixtures.hpp>

#include <mutex>

namespace {

using namespace updater_test;
namespace au = orvane_shell::app_update;

// The shell spec for this suite, handed to orvane_shell::config::set once the update server's
// address is in ORVANE_UPDATES.
constexpr orvane_shell::Spec SPEC = shell_test::spec_with();

// One update server for the whole process: the shell reads its address once.
struct UpdateServer {
    // Started once in SetUpTestSuite and shared by every test of the suite through the static
    // pointer `shared`.
    HttpsServer server;
    std::mutex mutex;
    // Request targets and User-Agent headers, appended by the server's handler threads and read by
    // the tests, both only under `mutex`.
    std::vector<std::string> targets;
    std::vector<std::string> agents;
};

class AppUpdateAppTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Held on the heap so that it can be deleted in TearDownTestSuite; the route matches every
        // manifest path under /v1/chat/app/ and answers 204 with no body, which the shell reports
        // as no update.
        shared = new UpdateServer;
        shared->server.routes().Get(
            R"(/v1/chat/app/.*)", [](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard lock(shared->mutex);
                shared->targets.push_back(request.target);
                shared->agents.push_back(request.get_header_value("User-Agent"));
                response.status = 204;
            });
        // ORVANE_UPDATES is set only after the server has started, because its base address is
        // known only then, and config::set(SPEC) comes after it.
        ASSERT_TRUE(shared->server.start());
        ::setenv("ORVANE_UPDATES", shared->server.base().c_str(), 1);
        orvane_shell::config::set(SPEC);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    void SetUp() override {
        // HOME points at a fresh temporary folder for each test; the recorded requests are cleared
        // under the lock because handler threads write to them.
        ASSERT_TRUE(key.ok());
        ::setenv("HOME", home.path().c_str(), 1);
        {
            std::lock_guard lock(shared->mutex);
            shared->targets.clear();
            shared->agents.clear();
        }

        // A new program is built for each test with `key`'s public key, and `handle` is taken from
        // it for the calls below.
        auto built = update_test::build_program(fakes, backend, key.encoded_public());
        ASSERT_TRUE(built) << built.error();
        app.emplace(std::move(*built));
        handle = app->handle();
    }

    TempDir home;
    TempDir keys;
    SigningKey key{keys.path()};
    static inline UpdateServer* shared = nullptr;
    fw::testing::FakeDesktop fakes;
    // Initialised from `fakes`, which is declared above it and so is constructed first.
    std::shared_ptr<fw::testing::FakeNotifications> notifications = fakes.notifications;
    std::shared_ptr<fw::testing::TestingBackend> backend =
        std::make_shared<fw::testing::TestingBackend>();
    std::optional<fw::App> app;
    fw::AppHandle handle;
};

// The expected path comes from the program's version 0.2.1 in build_program, expanded for
// linux/x86_64; the id value after "id=" is not checked.
TEST_F(AppUpdateAppTest, AManualCheckAsksTheShellsEndpointAndTellsTheUser) {
    au::check(handle, true);
    ASSERT_TRUE(backend->pump_until([&] { return !notifications->shown().empty(); },
                                    std::chrono::seconds(20)));
    auto shown = notifications->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Orvane Chat");
    EXPECT_EQ(shown[0].body, "You have the latest Orvane Chat.");

    std::lock_guard lock(shared->mutex);
    ASSERT_EQ(shared->targets.size(), 1u);
    EXPECT_TRUE(
        shared->targets[0].starts_with("/v1/chat/app/linux/x86_64/0.2.1?channel=stable&id="))
        << shared->targets[0];
    EXPECT_EQ(shared->agents[0], "OrvaneChatDesktop/0.2.1");
}

TEST_F(AppUpdateAppTest, InstallingEnablesRestartToUpdate) {
    // The item starts disabled; enable_restart is reached through the surroundings the shell
    // builds for this handle, and the backend is pumped before the item is read again.
    EXPECT_FALSE(backend->menu_items.at("restart-update").enabled);
    au::surroundings(handle).enable_restart();
    backend->pump();
    EXPECT_TRUE(backend->menu_items.at("restart-update").enabled);
}

TEST_F(AppUpdateAppTest, SayShowsTitleAndBodyOnTheMainThread) {
    // say is called from another thread and the notification appears only while the backend is
    // pumped. Once the notifications fake fails, a later say adds nothing, so the count stays at
    // one.
    std::thread([&] { au::say(handle, "hello"); }).join();
    ASSERT_TRUE(backend->pump_until([&] { return !notifications->shown().empty(); }));
    EXPECT_EQ(notifications->shown()[0].title, "Orvane Chat");
    EXPECT_EQ(notifications->shown()[0].body, "hello");
    notifications->fail_with("no server");
    au::say(handle, "dropped");
    backend->pump();
    EXPECT_EQ(notifications->shown().size(), 1u);
}

} // namespace
