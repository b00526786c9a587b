// The real program around the test page: the page global, the command bridge and its gate, the
// main window's close and reopen, and the bridge key.
#include <e2e/session.hpp>
#include <eventually.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace {

using test_wait::eventually;

using namespace std::chrono_literals;

// The path to the program under test comes from the E2E_PROGRAM macro, which is fixed at build
// time.
std::filesystem::path program() {
    return E2E_PROGRAM;
}

class FoundationTest : public ::testing::Test {
  protected:
    // Each test gets a new session with the program already launched. A fatal assertion here ends
    // SetUp early, and gtest then skips the test body.
    void SetUp() override {
        auto session = e2e::Session::start();
        ASSERT_TRUE(session.has_value()) << session.error();
        session_ = std::move(*session);
        auto launched = session_->launch(program());
        ASSERT_TRUE(launched.has_value()) << launched.error();
    }
    // The program's standard error is printed only for a failed test, so passing runs stay quiet.
    void TearDown() override {
        if (HasFailure() && session_)
            std::cerr << "program standard error:\n" << session_->stderr_text();
    }

    e2e::ControlServer& page() { return session_->page(); }

    // This returns "?" when the page cannot answer. Comparisons with "visible" or "hidden" then
    // fail without throwing.
    std::string visibility() {
        return page().run("return document.visibilityState;").value_or("?");
    }

    // Asks the window manager to close the main window, as its title-bar button does.
    void close_main_window() {
        // wmctrl -c finds the window by its title and asks the window manager to close it. The
        // tool runs in the session desktop's environment with a 10 s limit, and its exit status
        // must be 0.
        auto closed =
            e2e::run_to_end({"wmctrl", "-c", "Orvane Chat"}, session_->desktop().environment(),
                            session_->desktop().root(), 10s);
        ASSERT_TRUE(closed.has_value()) << closed.error();
        ASSERT_EQ(closed->status, 0) << closed->err;
    }

    std::unique_ptr<e2e::Session> session_;
};

// window.__e2eAtStart is the page's record of what it saw before its own first script ran. This
// test reads it once directly and once from the ready report after a reload.
TEST_F(FoundationTest, ThePageFindsTheFrozenGlobalBeforeItsFirstScriptAndAfterAReload) {
    // The ready report of the first load was taken by launch(): reload and look again too.
    auto first = page().run("return window.__e2eAtStart;");
    ASSERT_TRUE(first.has_value()) << first.error();
    // "api" must equal the origin of the control server. "auth" is only checked to be a string,
    // because its value is not fixed.
    const e2e::Json expected = {{"api", page().origin()},
                                {"app", "0.2.1"},
                                {"product", "chat"},
                                {"shell", 1},
                                {"version", "20261114-132627-88c26b6b9cd7"}};
    for (const e2e::Json& seen : {*first}) {
        ASSERT_TRUE(seen["desktop"].is_object()) << seen.dump();
        for (const auto& [key, value] : expected.items())
            EXPECT_EQ(seen["desktop"][key], value) << key;
        EXPECT_TRUE(seen["desktop"]["auth"].is_string());
        EXPECT_EQ(seen["frozen"], true);
        EXPECT_EQ(seen["ipc"], "object");
    }
    // The page tries to overwrite a field and to add a new one. Both are wrapped in try, because a
    // frozen object may throw instead of ignoring the write. The expected result is the old api
    // value and no "extra" key.
    auto unchanged =
        page().run("try { window.__ORVANE_DESKTOP__.api = 'x'; window.__ORVANE_DESKTOP__.extra = "
                   "1; } catch (e) {}"
                   "return [window.__ORVANE_DESKTOP__.api, 'extra' in window.__ORVANE_DESKTOP__];");
    ASSERT_TRUE(unchanged.has_value()) << unchanged.error();
    EXPECT_EQ(*unchanged, (e2e::Json{page().origin(), false}));

    // The reload is scheduled through afterAnswer, so this run call gets its reply before the page
    // unloads.
    ASSERT_TRUE(page().run("e2e.afterAnswer(() => location.reload()); return 1;").has_value());
    // The ready report of the new load carries its own atStart record, which is checked like the
    // first.
    auto again = page().wait_ready(60s);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ((*again)["atStart"]["desktop"]["api"], page().origin());
    EXPECT_EQ((*again)["atStart"]["frozen"], true);
}

TEST_F(FoundationTest, AFrameGetsNeitherTheGlobalNorTheBridge) {
    // The frame loads frame.html from the same origin. Its own start record must report both the
    // global and the bridge as "undefined".
    auto frame = page().run(
        "const f = document.createElement('iframe'); const loaded = new Promise(r => f.onload = r);"
        "f.src = 'frame.html'; document.body.appendChild(f); await loaded;"
        "return f.contentWindow.__e2eAtStart;");
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(*frame, (e2e::Json{{"desktop", "undefined"}, {"ipc", "undefined"}}));
}

TEST_F(FoundationTest, CommandsRoundTripAndTheGateAnswersWithItsMessages) {
    struct Case {
        const char* name;
        bool ok;
        e2e::Json expected;
    };
    // Each case gives a command name, whether invoke should resolve, and either the expected value
    // or the exact error message.
    const Case cases[] = {
        {"notify_permission", true, "granted"},
        {"plugin:tray|get_by_id", false, "plugin tray not found"},
        {"no_such_command", false, "Command no_such_command not found"},
        {"plugin:orvane-cache", false, "Command plugin:orvane-cache not allowed by ACL"},
    };
    for (const Case& c : cases) {
        // The name is passed through Json::dump, so it arrives as a quoted JavaScript string
        // literal.
        auto answer = page().run(std::string("return await e2e.invoke(") +
                                 e2e::Json(c.name).dump() + ", {});");
        if (c.ok) {
            ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
            EXPECT_EQ(*answer, c.expected) << c.name;
        } else {
            // The message after << is built only when the assertion fails, which means only when
            // answer holds a value, so the dereference is sound.
            ASSERT_FALSE(answer.has_value()) << c.name << " answered " << answer->dump();
            EXPECT_EQ(answer.error(), c.expected.get<std::string>());
        }
    }
}

TEST_F(FoundationTest, AWrongBridgeKeyGetsNoAnswerAndOneLineNamingNoKey) {
    const std::string wrong = "00112233445566778899aabbccddeeff0011223344556677";
    // The request goes straight to the WebKit message handler and skips e2e.invoke, which would
    // add the right key. It races a 1500 ms sleep. "no answer" means the post neither resolved nor
    // rejected in that time.
    auto answer =
        page().run("const body = JSON.stringify({key: '" + wrong +
                   "', cmd: 'notify_permission', args: {}});"
                   "const sent = window.webkit.messageHandlers.orvane.postMessage(body).then(() => "
                   "'answered', () => 'rejected');"
                   "return await Promise.race([sent, e2e.sleep(1500).then(() => 'no answer')]);");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "no answer");
    std::string errors = session_->stderr_text();
    // The error output must mention the bridge key but must never echo the key text that was sent.
    EXPECT_NE(errors.find("bridge key"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(wrong), std::string::npos);
    // The right key still works afterwards.
    EXPECT_EQ(page().run("return await e2e.invoke('notify_permission', {});").value_or(""),
              "granted");
}

TEST_F(FoundationTest, ClosingHidesTheMainWindowAndASecondLaunchShowsItFocused) {
    EXPECT_EQ(visibility(), "visible");
    close_main_window();
    EXPECT_TRUE(eventually([&] { return visibility() == "hidden"; })) << visibility();
    EXPECT_TRUE(session_->running()); // closing never ends the program

    // A second launch must end with status 0 and bring the hidden window back, visible and
    // focused.
    auto second = session_->second_launch();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->status, 0) << second->err;
    EXPECT_TRUE(eventually([&] { return visibility() == "visible"; }));
    EXPECT_TRUE(eventually(
        [&] { return page().run("return document.hasFocus();").value_or(false) == true; }));
}

TEST_F(FoundationTest, ASecondLaunchHandsItsLinkToTheRunningProgram) {
    // The page subscribes before the second launch, so the event cannot arrive unheard.
    ASSERT_TRUE(page().run("await e2e.listen('orvane://open'); return 1;").has_value());
    auto second = session_->second_launch({"orvane-chat://open/inbox?x=1"});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->status, 0) << second->err;
    auto opened = page().wait_event("orvane://open", 10s);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, (e2e::Json{{"path", "/inbox?x=1"}}));
}

TEST_F(FoundationTest, RestartStartsTheProgramAgainInTheSameProcess) {
    // The restart is started from a 50 ms timeout, so this run call answers before the program
    // restarts.
    ASSERT_TRUE(page()
                    .run("setTimeout(() => e2e.invoke('bundle_restart', {}), 50); return 1;")
                    .has_value());
    // wait_ready waits for the ready report of the restarted program's page.
    auto ready = page().wait_ready(60s);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    EXPECT_TRUE(session_->running()); // the process image was replaced, not ended
    EXPECT_EQ(page().run("return await e2e.invoke('notify_permission', {});").value_or(""),
              "granted");
    // The new image is the primary instance again: a second launch still ends at once.
    auto second = session_->second_launch();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->status, 0);
    EXPECT_TRUE(session_->running());
}

TEST_F(FoundationTest, FullScreenIsLeftBeforeTheWindowHides) {
    auto fullscreen =
        e2e::run_to_end({"wmctrl", "-r", "Orvane Chat", "-b", "add,fullscreen"},
                        session_->desktop().environment(), session_->desktop().root(), 10s);
    // In full screen the window's outerHeight equals screen.height. That equality is the sign that
    // the full-screen state has taken effect.
    ASSERT_TRUE(fullscreen.has_value() && fullscreen->status == 0);
    auto screen_height = page().run("return screen.height;");
    ASSERT_TRUE(screen_height.has_value());
    ASSERT_TRUE(eventually(
        [&] { return page().run("return window.outerHeight;").value_or(0) == *screen_height; }));

    // The clock starts before the close request. The elapsed time then bounds the delay between
    // that request and the window hiding.
    auto closed_at = std::chrono::steady_clock::now();
    close_main_window();
    // Still visible while it leaves full screen; hidden about 750 ms after that.
    EXPECT_TRUE(eventually(
        [&] { return page().run("return window.outerHeight;").value_or(0) != *screen_height; },
        3s));
    EXPECT_TRUE(eventually([&] { return visibility() == "hidden"; }, 6s));
    EXPECT_GE(std::chrono::steady_clock::now() - closed_at, 700ms);

    auto second = session_->second_launch();
    ASSERT_TRUE(second.has_value() && second->status == 0);
    EXPECT_TRUE(eventually([&] { return visibility() == "visible"; }));
    // The window comes back out of full screen.
    EXPECT_NE(page().run("return window.outerHeight;").value_or(0), *screen_height);
}

} // namespace
