// The installed program updates itself: laid out by the install step into a folder of its own,
// it finds the next release on a local https server, installs it, tells the page and the menu,
// and restarts into the new version. Started from a build folder, it replaces nothing.
#include <e2e/session.hpp>
#include <eventually.hpp>
#include <gtest/gtest.h>
#include <updater/updater_fixtures.hpp>

#include <atomic>
#include <mutex>

namespace {

using namespace updater_test;
using namespace std::chrono_literals;

const fs::path BUILD_DIR = E2E_BUILD_DIR;
const fs::path KEYS_DIR = E2E_KEYS_DIR;

// The install step into `prefix`, with `program` (a test release) as the installed program.
void install(const fs::path& prefix, const fs::path& program) {
    ASSERT_EQ(run("'" CMAKE_COMMAND "' --install '" + BUILD_DIR.string() + "' --prefix '" +
                  prefix.string() + "' >/dev/null"),
              0);
    const auto installed = prefix / "bin" / "orvane-chat";
    ASSERT_TRUE(fs::exists(installed));
    fs::copy_file(program, installed, fs::copy_options::overwrite_existing);
}

class AppUpdateE2e : public testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure() && session_)
            std::cerr << "program standard error:\n" << session_->stderr_text();
        session_.reset();
        server_.stop();
    }

    std::string invoke(const std::string& name) {
        auto answer =
            session_->page().run("return await window.__ORVANE_IPC__.invoke('" + name + "');");
        return answer ? answer->dump() : "error: " + answer.error();
    }

    // Calls a method of the application's exported actions (org.gtk.Actions) with `arguments`.
    std::optional<e2e::RunResult> actions_call(std::vector<std::string> arguments) {
        std::string path = "/" + std::string(E2E_IDENTIFIER);
        std::ranges::replace(path, '.', '/');
        std::vector<std::string> argv{"gdbus",        "call",          "--session", "--dest",
                                      E2E_IDENTIFIER, "--object-path", path,        "--method"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto result = e2e::run_to_end(argv, session_->desktop().environment(),
                                      session_->desktop().root(), 10s);
        if (!result || result->status != 0)
            return std::nullopt;
        return *result;
    }

    // The exported action of the menu item `id` (item actions are named "item<N>-<id>").
    std::optional<std::string> menu_action(const std::string& id) {
        auto listed = actions_call({"org.gtk.Actions.List"});
        if (!listed)
            return std::nullopt;
        const auto end = listed->out.find("-" + id + "'");
        const auto start = listed->out.rfind('\'', end);
        if (end == std::string::npos || start == std::string::npos)
            return std::nullopt;
        return listed->out.substr(start + 1, end + id.size() - start);
    }

    // Whether the menu item `id` is enabled, as the application's exported actions say.
    std::optional<bool> menu_item_enabled(const std::string& id) {
        auto action = menu_action(id);
        if (!action)
            return std::nullopt;
        auto described = actions_call({"org.gtk.Actions.Describe", *action});
        if (!described)
            return std::nullopt;
        return described->out.starts_with("((true,");
    }

    HttpsServer server_;
    std::unique_ptr<e2e::Session> session_;
};

TEST_F(AppUpdateE2e, TheInstalledProgramInstallsTheNextReleaseAndRestartsIntoIt) {
    TempDir dir;
    const auto prefix = dir.path() / "orvane-chat";
    const auto next = dir.path() / "next";
    install(prefix, E2E_PROGRAM);
    install(next, E2E_NEXT_PROGRAM);
    if (HasFatalFailure())
        return;

    std::mutex mutex;
    std::vector<std::string> asked; // the versions that checked
    std::string manifest;
    std::string package;
    server_.routes().Get(R"(/v1/chat/app/linux/x86_64/([^/]+))",
                         [&](const httplib::Request& request, httplib::Response& response) {
                             std::lock_guard lock(mutex);
                             asked.push_back(request.matches[1]);
                             if (request.matches[1] == "0.2.1")
                                 response.set_content(manifest, "application/json");
                             else
                                 response.status = 204;
                         });
    server_.routes().Get("/pkg.zip", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(mutex);
        response.set_content(package, "application/zip");
    });
    ASSERT_TRUE(server_.start());
    const auto release = dir.path() / "release";
    ASSERT_EQ(run("'" MAKE_UPDATE_PACKAGE "' --tree '" + next.string() +
                  "' --version 0.2.2 --url " + server_.base() + "/pkg.zip --secret-key '" +
                  (KEYS_DIR / "updater.secret").string() + "' --out '" + release.string() +
                  "' >/dev/null"),
              0);
    {
        std::lock_guard lock(mutex);
        manifest = read_text(release / "manifest.json");
        package = read_text(release / "orvane-chat-0.2.2-linux-x86_64.zip");
    }

    auto session = e2e::Session::start();
    ASSERT_TRUE(session.has_value()) << session.error();
    session_ = std::move(*session);
    auto launched = session_->launch(prefix / "bin" / "orvane-chat",
                                     {"ORVANE_UPDATES=" + server_.base(), "ORVANE_NO_WEB_UPDATE=1",
                                      "SSL_CERT_FILE=" + std::string(std::getenv("SSL_CERT_FILE"))},
                                     {}, true, true);
    ASSERT_TRUE(launched.has_value()) << launched.error();
    auto& page = session_->page();
    EXPECT_EQ(page.run("return window.__ORVANE_DESKTOP__.app;").value_or(""), "0.2.1");
    ASSERT_TRUE(page.run("await e2e.listen('orvane://app-update-ready'); return 1;").has_value());
    EXPECT_EQ(menu_item_enabled("restart-update"), false);

    // The first check runs 20 seconds after start.
    auto ready = page.wait_event("orvane://app-update-ready", 90s);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    EXPECT_EQ((*ready)["version"], "0.2.2");
    EXPECT_EQ(invoke("update_state"), e2e::Json({{"app", *ready}, {"web", nullptr}}).dump());
    EXPECT_EQ(menu_item_enabled("restart-update"), true);
    EXPECT_EQ(snapshot(prefix), snapshot(next)); // the new release stands in the old one's place
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(asked, std::vector<std::string>{"0.2.1"});
    }

    // Restart to Update: the same path now starts the new version.
    ASSERT_TRUE(
        page.run("e2e.afterAnswer(() => window.__ORVANE_IPC__.invoke('bundle_restart')); return 1;")
            .has_value());
    auto restarted = page.wait_ready(60s);
    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    EXPECT_EQ((*restarted)["atStart"]["desktop"]["app"], "0.2.2");
    EXPECT_EQ(page.run("return window.__ORVANE_DESKTOP__.app;").value_or(""), "0.2.2");
    EXPECT_EQ(invoke("update_state"), R"({"app":null,"web":null})");
}

// scripts/run-app starts the program from its build folder with updates on: that folder has no
// installation marker, so "Check for Updates…" finds the release, refuses to replace the folder
// with one standard-error line, never downloads the package, and the folder stays as it was.
TEST_F(AppUpdateE2e, AProgramInItsBuildFolderNeverReplacesIt) {
    TempDir dir;
    const auto build = dir.path() / "build";
    fs::create_directories(build);
    fs::copy_file(E2E_PROGRAM, build / "orvane-chat");
    write_text(build / "CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=orvane_chat\n");
    const auto before = snapshot(dir.path());

    std::atomic<int> downloads{0};
    server_.routes().Get(R"(/v1/chat/app/linux/x86_64/0.2.1)", [&](const httplib::Request&,
                                                                   httplib::Response& response) {
        response.set_content(R"({"version":"0.2.2","platforms":{"linux-x86_64":{"url":")" +
                                 server_.base() + R"(/pkg.zip","signature":"c2ln"}}})",
                             "application/json");
    });
    server_.routes().Get("/pkg.zip", [&](const httplib::Request&, httplib::Response& response) {
        ++downloads;
        response.set_content("PK", "application/zip");
    });
    ASSERT_TRUE(server_.start());

    auto session = e2e::Session::start();
    ASSERT_TRUE(session.has_value()) << session.error();
    session_ = std::move(*session);
    auto launched = session_->launch(build / "orvane-chat",
                                     {"ORVANE_UPDATES=" + server_.base(), "ORVANE_NO_WEB_UPDATE=1",
                                      "SSL_CERT_FILE=" + std::string(std::getenv("SSL_CERT_FILE"))},
                                     {}, true, true);
    ASSERT_TRUE(launched.has_value()) << launched.error();
    auto action = menu_action("check-updates");
    ASSERT_TRUE(action.has_value());
    ASSERT_TRUE(actions_call({"org.gtk.Actions.Activate", *action, "[]", "{}"}).has_value());

    const std::string line = "Orvane Chat: update 0.2.2 didn't install: the folder " +
                             build.string() +
                             " is not an installation that this program can replace: it has no "
                             "installation marker for " E2E_IDENTIFIER "\n";
    EXPECT_TRUE(test_wait::eventually(
        [&] { return session_->stderr_text().find(line) != std::string::npos; }, 60s));
    session_->stop();
    (void)session_->wait_exit(20s);
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(snapshot(dir.path()), before);
}

} // namespace
