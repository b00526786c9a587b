// The real program around the test page on a private desktop: a notification through the
// freedesktop notification daemon (python-dbusmock) and its click, a slow daemon, a deep link
// opened with xdg-open against an installed .desktop file, links started cold, in frames and on
// localhost, the open-at-login entry, and a link whose host is written in compatibility
// characters.
#include <framework/base/url.hpp>

#include <e2e/session.hpp>
#include <eventually.hpp>
#include <gtest/gtest.h>
#include <test_files.hpp>

#include <fstream>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using test_files::read_text;
using test_wait::eventually;

class DesktopE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto session = e2e::Session::start();
        ASSERT_TRUE(session.has_value()) << session.error();
        session_ = std::move(*session);
    }
    void TearDown() override {
        if (HasFailure() && session_)
            std::cerr << "program standard error:\n" << session_->stderr_text();
    }

    void launch() {
        auto launched = session_->launch(E2E_PROGRAM);
        ASSERT_TRUE(launched.has_value()) << launched.error();
    }
    e2e::ControlServer& page() { return session_->page(); }
    std::vector<std::string> env() const { return session_->desktop().environment(); }

    e2e::RunResult run(const std::vector<std::string>& argv) {
        auto result = e2e::run_to_end(argv, env(), session_->desktop().root(), 20s);
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
        return result.value_or(e2e::RunResult{});
    }

    bool name_owned(const std::string& name) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            auto reply = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                              "--object-path", "/org/freedesktop/DBus", "--method",
                              "org.freedesktop.DBus.NameHasOwner", name});
            if (reply.out.find("true") != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Installs a desktop entry named `entry` that runs `exec` with the URL or path, and makes it
    // the default handler of each of `types` (MIME types, "x-scheme-handler/..." for schemes).
    void install_default_handler(const std::string& entry, const std::string& exec,
                                 const std::vector<std::string>& types) {
        const auto root = session_->desktop().root();
        std::string mime_types, defaults;
        for (const auto& type : types) {
            mime_types += type + ";";
            defaults += type + "=" + entry + ".desktop\n";
        }
        std::filesystem::create_directories(root / "data" / "applications");
        std::ofstream(root / "data" / "applications" / (entry + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << entry << "\nExec=" << exec
            << " %u\nMimeType=" << mime_types << "\n";
        std::filesystem::create_directories(root / "config");
        std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\n" << defaults;
    }

    // A default handler for `types` that writes each URL or path it is given to the returned
    // file, one line each.
    std::filesystem::path install_recorder(const std::vector<std::string>& types) {
        const auto root = session_->desktop().root();
        const auto log = root / "opened.log";
        const auto script = root / "record.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        install_default_handler("recorder", script.string(), types);
        return log;
    }

    // A real click of the user's (a user gesture, which a script's click is not) at a point of
    // the main window.
    void click_in_main_window(int x, int y) {
        auto found = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Orvane Chat"});
        ASSERT_EQ(found.status, 0) << found.err;
        const std::string window = found.out.substr(0, found.out.find('\n'));
        auto clicked = run({"xdotool", "windowactivate", "--sync", window, "mousemove", "--window",
                            window, std::to_string(x), std::to_string(y), "click", "1"});
        ASSERT_EQ(clicked.status, 0) << clicked.err;
    }

    std::unique_ptr<e2e::Session> session_;
};

TEST_F(DesktopE2eTest, ANotificationClickReachesThePageWithItsPath) {
    e2e::SpawnOptions options;
    options.argv = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"};
    options.env = env();
    auto daemon = e2e::ChildProcess::spawn(options);
    ASSERT_TRUE(daemon.has_value()) << daemon.error();
    ASSERT_TRUE(name_owned("org.freedesktop.Notifications"));
    launch();

    auto id = page().run(
        "await e2e.listen('orvane://notification-clicked');"
        "return await e2e.invoke('notify', {title: 'Hello', body: 'World', url: '/c/42'});");
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, 1);

    // The daemon numbered the notification 1; a click on its body is the "default" action.
    auto clicked = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                        "--object-path", "/org/freedesktop/Notifications", "--method",
                        "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications",
                        "ActionInvoked", "us", "[<uint32 1>, <'default'>]"});
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    auto event = page().wait_event("orvane://notification-clicked");
    ASSERT_TRUE(event.has_value()) << event.error();
    EXPECT_EQ(*event, e2e::Json::parse(R"({"id":1,"url":"/c/42"})"));
}

// A notification server that answers each call three seconds late: while `notify` waits, the
// main thread still serves the page (a later command is answered first), and `notify` then
// answers with its id.
TEST_F(DesktopE2eTest, NotifyWaitsForASlowServerWithoutHoldingUpTheWindow) {
    e2e::SpawnOptions options;
    options.argv = {"/usr/bin/python3",
                    "-m",
                    "dbusmock",
                    "org.freedesktop.Notifications",
                    "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications"};
    options.env = env();
    auto daemon = e2e::ChildProcess::spawn(options);
    ASSERT_TRUE(daemon.has_value()) << daemon.error();
    ASSERT_TRUE(name_owned("org.freedesktop.Notifications"));
    for (const auto& [method, in, out, result] :
         {std::tuple{"GetCapabilities", "", "as", "ret = ['body']"},
          std::tuple{"Notify", "susssasa{sv}i", "u", "ret = 4"}}) {
        auto added = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                          "--object-path", "/org/freedesktop/Notifications", "--method",
                          "org.freedesktop.DBus.Mock.AddMethod", "", method, in, out,
                          std::string("import time\ntime.sleep(3)\n") + result});
        ASSERT_EQ(added.status, 0) << added.err;
    }
    launch();

    auto order = page().run("const order = [];"
                            "const shown = e2e.invoke('notify', {title: 'Slow', body: 'server'})"
                            "  .then(id => order.push('notify ' + id));"
                            "await new Promise(resolve => setTimeout(resolve, 300));"
                            "await e2e.invoke('notify_permission');"
                            "order.push('permission');"
                            "await shown;"
                            "return order;",
                            40s);
    ASSERT_TRUE(order.has_value()) << order.error();
    EXPECT_EQ(*order, e2e::Json::parse(R"(["permission","notify 1"])"));
}

TEST_F(DesktopE2eTest, WithoutANotificationServerNotifyFailsWithTheBusMessage) {
    launch();
    auto answer =
        page().run("try { await e2e.invoke('notify', {title: 't', body: 'b'}); return 'resolved'; }"
                   " catch (e) { return String(e); }");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_NE(answer->get<std::string>().find("org.freedesktop.Notifications"), std::string::npos)
        << *answer;
}

TEST_F(DesktopE2eTest, XdgOpenOfTheSchemeOpensThePathInThePage) {
    install_default_handler("orvane-e2e", E2E_PROGRAM, {"x-scheme-handler/orvane-chat"});
    launch();
    ASSERT_TRUE(page().run("await e2e.listen('orvane://open'); return true;").has_value());

    auto opened = run({"xdg-open", "orvane-chat://open/inbox"});
    EXPECT_EQ(opened.status, 0) << opened.err;
    auto event = page().wait_event("orvane://open");
    ASSERT_TRUE(event.has_value()) << event.error();
    EXPECT_EQ(*event, e2e::Json::parse(R"({"path":"/inbox"})"));
}

TEST_F(DesktopE2eTest, ALinkThatStartsTheProgramReachesThePageOnceItListens) {
    auto launched = session_->launch(E2E_PROGRAM, {}, {"orvane-chat://open/inbox"});
    ASSERT_TRUE(launched.has_value()) << launched.error();
    // The page listens only now, long after the link was handled at start.
    ASSERT_TRUE(page().run("await e2e.listen('orvane://open'); return true;").has_value());
    auto event = page().wait_event("orvane://open");
    ASSERT_TRUE(event.has_value()) << event.error();
    EXPECT_EQ(*event, e2e::Json::parse(R"({"path":"/inbox"})"));

    // Delivered once: the reloaded page that listens again hears nothing more of it.
    ASSERT_TRUE(page().run("e2e.afterAnswer(() => location.reload()); return 1;").has_value());
    ASSERT_TRUE(page().wait_ready(60s).has_value());
    ASSERT_TRUE(page().run("await e2e.listen('orvane://open'); return true;").has_value());
    auto again = page().wait_event("orvane://open", 2s);
    EXPECT_FALSE(again.has_value()) << again->dump();
}

TEST_F(DesktopE2eTest, AutostartSetWritesAndRemovesTheEntry) {
    launch();
    const auto entry = session_->desktop().root() / "config" / "autostart" /
                       (std::string(E2E_IDENTIFIER) + ".desktop");
    auto on = page().run("return await e2e.invoke('autostart_set', {on: true});");
    ASSERT_TRUE(on.has_value()) << on.error();
    EXPECT_EQ(*on, true);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(page().run("return await e2e.invoke('autostart_get');").value_or(nullptr), true);
    auto off = page().run("return await e2e.invoke('autostart_set', {on: false});");
    ASSERT_TRUE(off.has_value()) << off.error();
    EXPECT_EQ(*off, false);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(DesktopE2eTest, TheWindowsClassIsTheIdentifierItsDesktopEntryIsNamedAfter) {
    launch();
    // Docks match a window to its entry (and badge) by this class: StartupWMClass.
    auto shown = run({"xprop", "-name", "Orvane Chat", "WM_CLASS"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "WM_CLASS(STRING) = \"" + std::string(E2E_IDENTIFIER) + "\", \"" +
                             std::string(E2E_IDENTIFIER) + "\"\n");
}

TEST_F(DesktopE2eTest, SetBadgeBroadcastsTheLauncherEntryCount) {
    e2e::SpawnOptions options;
    options.argv = {"dbus-monitor", "--session",
                    "type='signal',interface='com.canonical.Unity.LauncherEntry'"};
    options.env = env();
    options.stdout_file = session_->desktop().root() / "monitor.log";
    auto monitor = e2e::ChildProcess::spawn(options);
    ASSERT_TRUE(monitor.has_value()) << monitor.error();
    auto logged = [&](const char* text) {
        return read_text(options.stdout_file).find(text) != std::string::npos;
    };
    launch();
    // The monitor prints its own name first once it is listening.
    eventually([&] { return logged("NameAcquired"); }, 20s);

    auto answer = page().run("return await e2e.invoke('set_badge', {count: 7});");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    eventually([&] { return logged("int64 7"); }, 20s);
    const auto log = read_text(options.stdout_file);
    EXPECT_NE(log.find("application://" + std::string(E2E_IDENTIFIER) + ".desktop"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("int64 7"), std::string::npos) << log;
}

TEST_F(DesktopE2eTest, OpenExternalReachesTheDefaultHandlerAndFtpDoesNot) {
    const auto log = install_recorder({"x-scheme-handler/https", "x-scheme-handler/mailto",
                                       "x-scheme-handler/tel", "x-scheme-handler/ftp"});
    launch();
    for (const char* url : {"ftp://example.com/f", "mailto:someone@example.com", "tel:+4912345"}) {
        auto answer = page().run(std::string("return await e2e.invoke('open_external', {url: '") +
                                 url + "'});");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, nullptr) << url;
    }
    eventually([&] { return read_text(log).find("tel:+4912345") != std::string::npos; }, 20s);
    const auto text = read_text(log);
    EXPECT_NE(text.find("mailto:someone@example.com"), std::string::npos) << text;
    EXPECT_NE(text.find("tel:+4912345"), std::string::npos) << text;
    EXPECT_EQ(text.find("ftp:"), std::string::npos) << text;
}

// A link to the maker's site written in compatibility characters (mathematical bold letters,
// full-width and ideographic full stops, capitals): WebKit's own URL parser, ours, and the link
// policy that hands the page's navigation to the default handler all read the same host.
TEST_F(DesktopE2eTest, ALinkInCompatibilityCharactersIsJudgedUnderTheHostWebKitReads) {
    const auto log = install_recorder({"x-scheme-handler/https"});
    launch();
    // "HELP", an ideographic full stop, "orvane" in mathematical bold, a full-width full stop.
    auto answer = page().run(
        R"(const raw = 'https://HELP\u3002\u{1D428}\u{1D42B}\u{1D42F}\u{1D41A}\u{1D427}\u{1D41E})"
        R"(\uFF0Ecom/compat?q=1';)"
        "const a = document.createElement('a'); a.href = raw; a.textContent = 'help';"
        "a.style = 'position:fixed;inset:0;z-index:9999;background:#ccc';"
        "document.body.appendChild(a);"
        "return {raw, host: new URL(raw).hostname};");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string webkit_host = (*answer)["host"].get<std::string>();
    const auto ours = fw::Url::parse((*answer)["raw"].get<std::string>());
    ASSERT_TRUE(ours.has_value()) << ours.error();
    EXPECT_EQ(webkit_host, "help." E2E_SITE_DOMAIN);
    EXPECT_EQ(ours->host(), webkit_host);

    // Followed by the user's click, the policy sends the site to the default handler, under that
    // same host.
    click_in_main_window(300, 300);
    const std::string expected = "https://" + webkit_host + "/compat?q=1";
    EXPECT_TRUE(eventually([&] { return read_text(log).find(expected) != std::string::npos; }, 20s))
        << read_text(log);
    auto location = page().run("return location.href;");
    ASSERT_TRUE(location.has_value()) << location.error();
    EXPECT_TRUE(location->get<std::string>().starts_with("app://localhost/")) << *location;
}

TEST_F(DesktopE2eTest, ADownloadLandsUnderAFreeNameAndIsRevealed) {
    const auto downloads = session_->desktop().home() / "Downloads";
    std::filesystem::create_directories(downloads);
    std::ofstream(downloads / "report.pdf") << "older";
    // The folder opens in the recording handler (no file manager on this bus).
    const auto log = install_recorder({"inode/directory"});
    launch();

    auto started =
        page().run("const blob = new Blob(['new report'], {type: 'application/pdf'});"
                   "const a = document.createElement('a'); a.href = URL.createObjectURL(blob);"
                   "a.download = 'report.pdf'; document.body.appendChild(a);"
                   "e2e.afterAnswer(() => a.click()); return true;");
    ASSERT_TRUE(started.has_value()) << started.error();
    const auto saved = downloads / "report (2).pdf";
    eventually([&] { return read_text(saved) == "new report" && !read_text(log).empty(); }, 20s);
    EXPECT_EQ(read_text(saved), "new report");
    EXPECT_EQ(read_text(downloads / "report.pdf"), "older");
    EXPECT_EQ(read_text(log), downloads.string() + "\n");
}

TEST_F(DesktopE2eTest, FramesOpenNothingOutsideAndLeaveTheMainPageWhereItWas) {
    const auto log = install_recorder({"x-scheme-handler/http", "x-scheme-handler/https",
                                       "x-scheme-handler/mailto", "x-scheme-handler/tel"});
    launch();
    ASSERT_TRUE(page().run("await e2e.listen('orvane://open'); return true;").has_value());

    // A client path on the API host, the maker's site, mail, telephone, an outside site and a
    // scheme nothing may load; then a frame that navigates itself to one of them later.
    const std::string api = page().origin();
    const std::vector<std::string> sources = {
        api + "/c/42",  "https://www.orvane.com/pricing", "mailto:someone@example.com",
        "tel:+4912345", "https://example.com/",           "ftp://example.com/f"};
    e2e::Json list = sources;
    auto framed = page().run("const sources = " + list.dump() +
                             ";"
                             "for (const src of sources) {"
                             "  const f = document.createElement('iframe'); f.src = src;"
                             "  document.body.appendChild(f); }"
                             "const late = document.createElement('iframe');"
                             "late.srcdoc = \"<script>setTimeout(() => location.href = "
                             "'mailto:late@example.com', 100)</script>\";"
                             "document.body.appendChild(late);"
                             "await e2e.sleep(2500); return location.href;");
    ASSERT_TRUE(framed.has_value()) << framed.error();
    EXPECT_EQ(*framed, "app://localhost/index.html");

    // The same kinds of address in the main frame do open, and are the first the page and the
    // system hear of: a client path and a mail address that the user clicks,
    const std::string cover = "const a = document.createElement('a'); a.textContent = 'link';"
                              "a.style = 'position:fixed;inset:0;z-index:9999;background:#ccc';"
                              "document.body.appendChild(a);";
    ASSERT_TRUE(page()
                    .run(cover + "a.href = " + e2e::Json(api + "/c/7").dump() + "; return 1;")
                    .has_value());
    click_in_main_window(300, 300);
    auto opened = page().wait_event("orvane://open");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, e2e::Json::parse(R"({"path":"/c/7"})"));
    ASSERT_TRUE(page().run(cover + "a.href = 'mailto:main@example.com'; return 1;").has_value());
    click_in_main_window(300, 300);
    eventually([&] { return !read_text(log).empty(); }, 20s);
    EXPECT_EQ(read_text(log), "mailto:main@example.com\n");
    EXPECT_EQ(page().run("return location.href;").value_or(""), "app://localhost/index.html");

    // and a client path that a script goes to.
    ASSERT_TRUE(page()
                    .run("e2e.afterAnswer(() => location.href = " + e2e::Json(api + "/c/9").dump() +
                         "); return 1;")
                    .has_value());
    auto scripted = page().wait_event("orvane://open");
    ASSERT_TRUE(scripted.has_value()) << scripted.error();
    EXPECT_EQ(*scripted, e2e::Json::parse(R"({"path":"/c/9"})"));
}

TEST_F(DesktopE2eTest, ALocalhostLinkOpensInTheBrowserAndTheWindowStaysOnItsOwnContent) {
    const auto log = install_recorder({"x-scheme-handler/http"});
    launch();
    const std::string local = "http://localhost:" + std::to_string(page().port()) + "/dev";
    ASSERT_TRUE(page()
                    .run("e2e.afterAnswer(() => location.href = " + e2e::Json(local).dump() +
                         "); return 1;")
                    .has_value());
    eventually([&] { return !read_text(log).empty(); }, 20s);
    EXPECT_EQ(read_text(log), local + "\n");
    auto ready = page().wait_ready(60s);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    EXPECT_EQ((*ready)["url"], "app://localhost/index.html");
}

} // namespace
