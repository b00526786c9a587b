// An update server that takes the request and then sends nothing: repeated "Check for Updates…"
// clicks join the one check in progress, and a sign-in exchange against the API server still
// runs on the same runtime meanwhile.
#include "update_program.hpp"

#include <orvane_chat/app.hpp>
#include <orvane_shell/app_update.hpp>
#include <orvane_shell/auth.hpp>
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/shell.hpp>

#include <framework/core/app.hpp>
#include <framework/core/notifications.hpp>
#include <framework/testing/fake_desktop.hpp>
#include <framework/testing/testing_backend.hpp>

#include <eventually.hpp>
#include <gtest/gtest.h>
#include <local_server.hpp>
#include <shell/test_spec.hpp>
#include <updater/updater_fixtures.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace updater_test;
using namespace std::chrono_literals;
namespace au = orvane_shell::app_update;

// The shell spec set into the configuration once, after both server addresses are in the
// environment.
constexpr orvane_shell::Spec SPEC = shell_test::spec_with();

// What the exchange endpoint returns; the test waits for its "fresh-token" to appear in the auth
// state.
const std::string SESSION_BODY =
    R"({"token":"fresh-token","user":{"id":"u","email":"e@x","name":"N","role":"r"},)"
    R"("workspace":{"id":"w","name":"W"}})";

// The update server, whose manifest request waits until the test lets it answer, and the API
// server; one pair for the whole process, since the shell reads both addresses once.
struct Servers {
    HttpsServer updates;
    signin_test::LocalServer api;
    std::mutex mutex;
    std::condition_variable released_signal;
    // Guarded by `mutex`. Once it is true, the manifest handler answers 204 and every later
    // manifest request is answered at once.
    bool released = false;
    int manifest_requests = 0;
    // Request bodies received by the exchange endpoint, in order.
    std::vector<std::string> exchanges;

    // The flag is set under the lock and waiters are woken after the lock is released.
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        released_signal.notify_all();
    }
    int requests() {
        std::lock_guard lock(mutex);
        return manifest_requests;
    }
};
Servers* servers = nullptr;

class StalledCheckTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        servers = new Servers;
        servers->updates.routes().Get(
            R"(/v1/chat/app/.*)", [](const httplib::Request&, httplib::Response& response) {
                std::unique_lock lock(servers->mutex);
                ++servers->manifest_requests;
                servers->released_signal.wait_for(lock, 60s, [] { return servers->released; });
                response.status = 204;
            });
        servers->api.routes().Post("/v1/auth/handoff/exchange", [](const httplib::Request& request,
                                                                   httplib::Response& response) {
            std::lock_guard lock(servers->mutex);
            servers->exchanges.push_back(request.body);
            response.set_content(SESSION_BODY, "application/json");
        });
        ASSERT_TRUE(servers->updates.start());
        ASSERT_TRUE(servers->api.start());
        ::setenv("ORVANE_UPDATES", servers->updates.base().c_str(), 1);
        ::setenv("ORVANE_API", servers->api.base().c_str(), 1);
        orvane_shell::config::set(SPEC);
    }
    static void TearDownTestSuite() {
        // Releases any handler still waiting before the servers are destroyed.
        servers->release();
        delete servers;
        servers = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(key.ok());
        ::setenv("HOME", home.path().c_str(), 1);
        auto built = update_test::build_program(fakes, backend, key.encoded_public());
        ASSERT_TRUE(built) << built.error();
        app.emplace(std::move(*built));
        handle = app->handle();
        // The sign-in state is registered on the program built from the shell, and the exchange
        // below needs it.
        auth = handle.state<orvane_shell::auth::Auth>();
        ASSERT_TRUE(auth);
    }

    TempDir home;
    TempDir keys;
    SigningKey key{keys.path()};
    fw::testing::FakeDesktop fakes;
    std::shared_ptr<fw::testing::FakeNotifications> notifications = fakes.notifications;
    std::shared_ptr<orvane_shell::auth::Auth> auth;
    std::shared_ptr<fw::testing::TestingBackend> backend =
        std::make_shared<fw::testing::TestingBackend>();
    std::optional<fw::App> app;
    fw::AppHandle handle;
};

TEST_F(StalledCheckTest, ClicksJoinTheStalledCheckAndSignInStillCompletes) {
    // Four manual clicks in a row; the wait only makes sure that the first manifest request has
    // reached the server, which then holds it.
    for (int click = 0; click < 4; ++click)
        au::check(handle, true);
    ASSERT_TRUE(test_wait::eventually([] { return servers->requests() >= 1; }, 20s));

    // The exchange runs on the same runtime while the check waits for its answer.
    handle.runtime().spawn(
        orvane_shell::auth::run_exchange(handle, "the-code", "/c/42", "the-verifier", auth));
    ASSERT_TRUE(test_wait::eventually(
        [&] { return auth->token.get() == std::optional<std::string>("fresh-token"); }, 20s))
        << "the sign-in exchange did not complete within its limit";
    EXPECT_EQ(auth->token.get(), std::optional<std::string>("fresh-token"));
    {
        std::lock_guard lock(servers->mutex);
        EXPECT_EQ(servers->exchanges,
                  std::vector<std::string>{R"({"code":"the-code","verifier":"the-verifier"})"});
    }
    // A single manifest request for four clicks, and no notification while the answer is still
    // held.
    EXPECT_EQ(servers->requests(), 1) << "every click after the first joins the running check";
    EXPECT_TRUE(notifications->shown().empty());

    // Once the server answers, the one check reports once; a later click starts a new check.
    servers->release();
    ASSERT_TRUE(backend->pump_until([&] { return !notifications->shown().empty(); }, 20s));
    au::check(handle, true);
    ASSERT_TRUE(backend->pump_until([&] { return notifications->shown().size() >= 2; }, 20s));
    auto shown = notifications->shown();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& notification : shown)
        EXPECT_EQ(notification.body, "You have the latest Orvane Chat.");
    EXPECT_EQ(servers->requests(), 2);
}

// An automatic check in progress is joined by a click, which then gets the check's report.
TEST_F(StalledCheckTest, AClickJoiningAnAutomaticCheckGetsItsReport) {
    {
        // The previous test has already released the server, so the flag and counter are reset
        // here, under the lock, to make this check stall again.
        std::lock_guard lock(servers->mutex);
        servers->released = false;
        servers->manifest_requests = 0;
    }
    au::check(handle, false);
    ASSERT_TRUE(test_wait::eventually([] { return servers->requests() >= 1; }, 20s));
    // A manual click while the automatic check is held joins it instead of starting a second
    // check.
    au::check(handle, true);
    servers->release();
    ASSERT_TRUE(backend->pump_until([&] { return !notifications->shown().empty(); }, 20s));
    // The condition never holds, so this only pumps for 300 ms to give any second notification
    // time to appear before the count is checked.
    backend->pump_until([] { return false; }, 300ms);
    ASSERT_EQ(notifications->shown().size(), 1u);
    EXPECT_EQ(notifications->shown()[0].body, "You have the latest Orvane Chat.");
    EXPECT_EQ(servers->requests(), 1);
}

} // namespace
