// The web-bundle task on the headless backend: the switch that turns it off, and a check whose
// report reaches standard error and enables Restart to Update.
#include <orvane_chat/app.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/menu.hpp>
#include <orvane_shell/shell.hpp>

#include <framework/core/app.hpp>
#include <framework/testing/fake_desktop.hpp>
#include <framework/testing/testing_backend.hpp>

#include <bundle/bundle_fixtures.hpp>
#include <gtest/gtest.h>
#include <httplib.h>
#include <shell/test_spec.hpp>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace bundle = orvane_shell::bundle;

namespace {

class Task : public testing::Test {
  protected:
    // One server for the whole suite, on a free local port, answers every GET with the same JSON
    // and counts requests; ORVANE_UPDATES points the checks at it.
    static void SetUpTestSuite() {
        server = new httplib::Server;
        server->Get(".*", [](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(R"({"builtin":true})", "application/json");
        });
        const int port = server->bind_to_any_port("127.0.0.1");
        listener = new std::thread([] { server->listen_after_bind(); });
        // Waits up to about one second (500 tries of 2 ms) for the listener thread to start
        // serving.
        for (int i = 0; i < 500 && !server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        setenv("ORVANE_UPDATES", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
        bundle_test::register_spec();
    }
    static void TearDownTestSuite() {
        // stop() comes before join() because listen_after_bind keeps the thread busy until the
        // server stops.
        server->stop();
        listener->join();
        delete listener;
        delete server;
    }

    void SetUp() override {
        setenv("HOME", home.path().c_str(), 1);
        // The counter is shared by the whole suite, so it is reset for each test.
        requests = 0;
        bundles = std::make_shared<bundle::Bundles>();
        bundles->embedded = "1.0";
        // With 2.0 served over a 1.0 built-in, the server's answer is something to stage; the
        // check test expects it staged as "built-in".
        bundles->active = "2.0"; // a downloaded bundle is served

        // The program's own wiring (its menu starts with Restart to Update disabled) over fake
        // desktop components, built but not run: the test starts the task itself.
        fw::Builder builder = orvane_shell::builder(bundles, fakes.components());
        orvane_chat::install(builder, bundles);
        fw::AppContext context;
        context.config.product_name = "Orvane Chat";
        context.config.identifier = "com.orvane.chat.test";
        context.config.plugins["updater"] = shell_test::updater_settings();
        context.package.version = *fw::parse_semver("0.2.1");
        auto built = builder.build(std::move(context), backend);
        ASSERT_TRUE(built) << built.error();
        app.emplace(std::move(*built));
        // The handle is what start_checks and report receive in the tests.
        handle = app->handle();
    }

    // at() throws if the backend's menu has no "restart-update" item.
    bool restart_enabled() { return backend->menu_items.at("restart-update").enabled; }

    static inline httplib::Server* server = nullptr;
    static inline std::thread* listener = nullptr;
    static inline std::atomic<int> requests{0};
    bundle_test::TempDir home;
    fw::testing::FakeDesktop fakes;
    std::shared_ptr<fw::testing::TestingBackend> backend =
        std::make_shared<fw::testing::TestingBackend>();
    std::optional<fw::App> app;
    fw::AppHandle handle;
    std::shared_ptr<bundle::Bundles> bundles;
};

TEST_F(Task, SwitchedOffByAnEmptyNoWebUpdate) {
    // An empty value is enough to turn the checks off; it is unset right after start_checks, so it
    // is read when the checks start.
    setenv("ORVANE_NO_WEB_UPDATE", "", 1);
    bundle::start_checks(handle, bundles);
    unsetenv("ORVANE_NO_WEB_UPDATE");
    // The predicate never holds, so the loop runs the full 500 ms, giving a wrongly started check
    // time to send a request.
    backend->pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(requests.load(), 0);
    EXPECT_FALSE(restart_enabled());
}

TEST_F(Task, ChecksAtOnceAndReportsTheReturnToTheBuiltIn) {
    unsetenv("ORVANE_NO_WEB_UPDATE");
    EXPECT_FALSE(restart_enabled());
    testing::internal::CaptureStderr();
    bundle::start_checks(handle, bundles);
    // Pumps the backend until the menu item turns on or 20 s pass; the check's report arrives
    // through this loop.
    const bool enabled =
        backend->pump_until([&] { return restart_enabled(); }, std::chrono::milliseconds(20000));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(enabled);
    EXPECT_EQ(requests.load(), 1);
    EXPECT_NE(err.find("Orvane Chat: web bundle built-in is ready for the next launch\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(bundle::bundle_info(*bundles).staged, "built-in");
}

TEST_F(Task, ReportWithoutMenuStateOrListenersIsQuiet) {
    fw::AppHandle empty;
    testing::internal::CaptureStderr();
    // An empty handle still lets report print its line; an outcome of nothing on the real handle
    // prints nothing and leaves Restart to Update disabled.
    bundle::report(empty, bundle::Outcome::ready("3.0"));
    bundle::report(handle, bundle::Outcome::nothing());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Orvane Chat: web bundle 3.0 is ready for the next launch\n");
    EXPECT_FALSE(restart_enabled());
}

} // namespace
