// The program's wiring on the headless backend with the desktop components replaced by their
// fakes: the real builder, hooks, set-up and dispatch, and a page that listens to the events.
#pragma once

#include <orvane_chat/app.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/shell.hpp>
#include <orvane_shell/urls.hpp>

#include <framework/testing/fake_desktop.hpp>
#include <framework/testing/testing_backend.hpp>

#include <gtest/gtest.h>
#include <shell/desktop_spec.hpp>

#include <memory>
#include <string>
#include <vector>

namespace desktop_test {

inline constexpr const char* PAGE_URL = "app://localhost/index.html";

// Thread: the test's (the headless backend's main thread).
class ShellApp {
  public:
    explicit ShellApp(std::vector<std::string> argv = {"orvane-chat"},
                      std::optional<std::vector<std::string>> launch_urls = std::nullopt) {
        register_spec();
        deep_links->set_launch_urls(std::move(launch_urls));
        auto bundles = std::make_shared<orvane_shell::Bundles>();
        bundles->embedded = bundles->active = "1.0.0";
        // The program's own wiring over the fakes.
        fw::Builder builder = orvane_shell::builder(bundles, fakes.components());
        orvane_chat::install(builder, bundles);

        fw::AppContext context;
        context.config.product_name = "Orvane Chat";
        context.config.identifier = SPEC.identifier;
        context.config.plugins["updater"] = shell_test::updater_settings();
        context.assets = std::make_unique<fw::EmptyAssets>();
        for (const char* command :
             {"plugin:event|listen", "plugin:event|unlisten",
              "plugin:notification|is_permission_granted", "plugin:notification|request_permission",
              "plugin:notification|permission_state", "plugin:notification|get_active"})
            context.access.add(command, fw::CommandGrant{{"main"}, {}, fw::OriginKind::OwnContent});
        context.access.allow_app_commands_from("main");
        auto built = builder.build(std::move(context), backend);
        if (!built)
            ADD_FAILURE() << built.error();
        app.emplace(std::move(*built));
        app->run(argv);
        handle = app->handle();
    }

    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    // Subscribes the page to `event`; later emits of it are recorded in the main window's evals.
    void listen(const std::string& event) {
        auto answer = call("plugin:event|listen", {{"event", event}, {"handler", ++listeners_}});
        ASSERT_TRUE(answer.ok) << answer.text;
    }

    // Invokes a command from the main window's own page and waits for the answer.
    fw::Answer call(const std::string& command, const fw::Json& args = fw::Json::object()) {
        auto answer =
            backend->send_page_message("main", PAGE_URL, backend->request_body(command, args));
        if (!answer)
            return fw::Answer{false, "(no answer)"};
        return *answer;
    }

    // The payloads of `event` that reached the page, in order.
    std::vector<fw::Json> events(const std::string& event) {
        backend->pump();
        std::vector<fw::Json> payloads;
        const std::string marker = "{\"event\":" + fw::json::dump(event) + ",\"id\":";
        for (const auto& script : backend->windows["main"].evals) {
            for (auto at = script.find(marker); at != std::string::npos;
                 at = script.find(marker, at + 1)) {
                const auto payload_at = script.find(",\"payload\":", at) + 11;
                const auto end = script.find("});", payload_at);
                if (auto parsed = fw::json::parse(script.substr(payload_at, end - payload_at)))
                    payloads.push_back(*parsed);
            }
        }
        return payloads;
    }

    std::vector<std::string> operations() { return backend->windows["main"].operations; }
    void clear_operations() {
        backend->windows["main"].operations.clear();
        backend->windows["main"].evals.clear();
    }

    std::shared_ptr<fw::testing::TestingBackend> backend =
        std::make_shared<fw::testing::TestingBackend>();
    fw::testing::FakeDesktop fakes;
    std::shared_ptr<fw::testing::FakeDeepLinks> deep_links = fakes.deep_links;
    std::shared_ptr<fw::testing::FakeNotifications> notifications = fakes.notifications;
    std::shared_ptr<fw::testing::FakeOpener> opener = fakes.opener;
    std::shared_ptr<fw::testing::FakeAutostart> autostart = fakes.autostart;
    std::shared_ptr<fw::testing::FakeBadge> badge = fakes.badge;
    std::optional<fw::App> app;
    fw::AppHandle handle;

  private:
    int listeners_ = 0;
};

} // namespace desktop_test
