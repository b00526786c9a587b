// The GTK backend against a real display, a real WebKit page and a recording host: the page
// bridge, own content, policies, page loads, downloads, window operations, window-state memory
// and the menu bar.
#include <framework/gtk/gtk_backend.hpp>
#include <framework/gtk/gtk_menu_actions.hpp>

#include <e2e/control_server.hpp>
#include <e2e/desktop.hpp>
#include <e2e/process.hpp>
#include <eventually.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::filesystem::path web_dir() {
    // E2E_WEB_DIR is fixed at build time; the asset handler and the control server's /web mount
    // both serve from it.
    return E2E_WEB_DIR;
}

// The application's first window. Thread: main.
GtkWindow* first_window() {
    // GTK keeps this list ordered by most recent focus and owns it, so it is not freed here; with
    // no window left the answer is nullptr.
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()));
    return windows != nullptr ? GTK_WINDOW(windows->data) : nullptr;
}

// One message as the host received it: the window's label, the page's URL and the raw body.
struct PageMessage {
    std::string label;
    std::string url;
    std::string body;
};

// A host that records what the backend reports and answers like a scripted core.
// Thread: main (callbacks); the records are read by the scenario thread under the mutex.
class RecordingHost : public fw::BackendHost {
  public:
    // Each test sets these before the loop starts. `ready` is called with no null check, so it
    // must always be set, which run() does.
    std::function<void()> ready;
    std::function<void(const PageMessage&, std::function<void(fw::Answer)>)> answer;
    std::function<bool(fw::DownloadEvent&)> download;
    // Answered by on_close_requested; while true, a close is refused and the window stays, until a
    // test clears it.
    bool prevent_close = true;

    // Guards the record vectors and `exits`; `prevent_close` and the callbacks are not under it.
    std::mutex mutex;
    std::vector<PageMessage> messages;
    std::vector<std::string> menu_events;
    std::vector<std::string> close_requests;
    std::vector<std::string> commits;
    std::vector<std::pair<std::vector<std::string>, std::string>> second_instances;
    int exits = 0;

    // Copies one record under the lock through a pointer to member, so the scenario thread gets a
    // snapshot, e.g. read(&RecordingHost::commits).size().
    template <class T> T read(T RecordingHost::*member) {
        std::lock_guard lock(mutex);
        return this->*member;
    }

    void on_ready() override { ready(); }
    void on_reopen() override {}
    // The handed-over command line and working directory are kept whole, for comparison with what
    // the later launch sent.
    void on_second_instance(std::vector<std::string> argv, std::string cwd) override {
        std::lock_guard lock(mutex);
        second_instances.emplace_back(std::move(argv), std::move(cwd));
    }
    bool on_close_requested(const std::string& label) override {
        std::lock_guard lock(mutex);
        close_requests.push_back(label);
        return prevent_close;
    }
    void on_menu_event(const std::string& id) override {
        std::lock_guard lock(mutex);
        menu_events.push_back(id);
    }
    void on_page_committed(const std::string& label) override {
        std::lock_guard lock(mutex);
        commits.push_back(label);
    }
    void on_page_message(const std::string& label, const std::string& url, const std::string& body,
                         std::function<void(fw::Answer)> reply) override {
        // The record is stored under the lock, and the lock is released before the scripted answer
        // runs, so the answer runs without the mutex held.
        PageMessage message{label, url, body};
        {
            std::lock_guard lock(mutex);
            messages.push_back(message);
        }
        if (answer)
            answer(message, std::move(reply));
        else
            reply(fw::Answer{true, "null"});
    }
    std::expected<fw::ResolvedAsset, std::string>
    on_asset_request(const std::string& path) override {
        // "/" maps to index.html; any other path drops its leading slash, e.g. "/e2e.js" gives
        // "e2e.js".
        std::string name = path == "/" ? "index.html" : path.substr(1);
        auto file = web_dir() / name;
        // A name containing ".." is refused before the file system is consulted, keeping lookups
        // under the web directory; a missing or non-regular file is refused too, which makes the
        // page's fetch of /missing.bin reject.
        if (name.find("..") != std::string::npos || !std::filesystem::is_regular_file(file))
            return std::unexpected("asset not found: " + name);
        std::string text = e2e::read_text(file);
        // Only .html and .js get their own media types; everything else is served as JSON. The
        // fetch header check reads these.
        std::string type = file.extension() == ".html" ? "text/html"
                           : file.extension() == ".js" ? "text/javascript"
                                                       : "application/json";
        // The resolved path always carries a leading slash, e.g. a request for "/" resolves to
        // "/index.html".
        return fw::ResolvedAsset{"/" + name, fw::Bytes(text.begin(), text.end()), type};
    }
    void on_exit() override {
        std::lock_guard lock(mutex);
        ++exits;
    }
};

class GtkBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The desktop is started and entered before the server and the backend are built; a
        // failure stops SetUp, so the test body never runs.
        auto desktop = e2e::Desktop::start();
        ASSERT_TRUE(desktop.has_value()) << desktop.error();
        desktop_ = std::move(*desktop);
        desktop_->enter();
        server_.http().set_mount_point("/web", web_dir().string());
        ASSERT_TRUE(server_.start().has_value());
        data_dir_ = desktop_->home() / "data";
        // The data directory sits under the private desktop's home, so remembered window state
        // never touches the real one.
        backend_ = std::make_shared<fw::gtk::GtkBackend>(fw::gtk::GtkBackendOptions{
            "com.orvane.BackendTest", data_dir_, "Orvane Test", "0.2.1"});
        backend_->set_host(&host_);
        // window.__bridge posts a body to the page's script message handler and returns that
        // call's promise; the tests reach the host only through it.
        backend_->set_bridge_script("window.__bridge = function (body) { return "
                                    "window.webkit.messageHandlers.orvane.postMessage(body); };");
    }

    fw::WindowConfig main_window() {
        fw::WindowConfig config;
        config.label = "main";
        config.title = "Backend test";
        config.width = 900;
        config.height = 640;
        config.min_width = 400;
        config.min_height = 300;
        // The page gets a frozen object holding the control server's origin; the bridge test
        // checks both the value and the freeze as seen at page start.
        config.initialization_script =
            "window.__ORVANE_DESKTOP__ = Object.freeze({\"api\":\"" + server_.origin() + "\"});";
        return config;
    }

    // Runs the loop; `prepare` runs on the main thread when it is ready, `scenario` on its own
    // thread while the loop runs. The loop ends when the scenario returns.
    void run(std::function<void()> prepare, std::function<void()> scenario) {
        // Declared outside the lambdas so run() can join it after the loop has ended.
        std::thread worker;
        // Called once the backend is ready: prepare runs inline on the main thread, then the
        // scenario gets its own thread, so its blocking waits never stall the loop.
        host_.ready = [&] {
            prepare();
            worker = std::thread([&] {
                scenario();
                // Quit is posted, not called, so it runs on the main thread; it follows the
                // scenario even when an ASSERT in it returned early.
                backend_->post([&] { backend_->quit(0); });
            });
        };
        // Blocks until the loop ends; quit(0) is what makes the status 0.
        int status = backend_->run({"backend-test"});
        // If the loop ended before `ready` fired, no worker was started and there is nothing to
        // join.
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(status, 0);
    }

    template <class F> auto on_main(F work) -> decltype(work()) {
        // Posts the work to the main thread and blocks the caller on the promise until it has run,
        // handing back its value; meant for the scenario thread.
        std::promise<decltype(work())> done;
        backend_->post([&] {
            // A void result needs set_value() with no argument, hence the compile-time branch.
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                done.set_value();
            } else {
                done.set_value(work());
            }
        });
        return done.get_future().get();
    }

    template <class F> bool eventually(F condition, std::chrono::milliseconds timeout = 10s) {
        // Polls the condition every 20 ms until it holds or the timeout (10 s by default) passes.
        return test_wait::eventually(condition, timeout, 20ms);
    }

    // Members are destroyed in reverse order, so the backend goes first, before the host it points
    // to and the desktop it runs on.
    std::unique_ptr<e2e::Desktop> desktop_;
    e2e::ControlServer server_;
    RecordingHost host_;
    std::filesystem::path data_dir_;
    std::shared_ptr<fw::gtk::GtkBackend> backend_;
};

TEST_F(GtkBackendTest, BridgeCarriesMessagesAndAnswersFromAnyThread) {
    // Scripted by body: "ping" answers JSON, "refuse" answers false, "later" answers from a
    // detached thread after 50 ms, "never" drops its reply unanswered, anything else answers null.
    host_.answer = [](const PageMessage& message, std::function<void(fw::Answer)> reply) {
        if (message.body == "ping")
            reply({true, R"({"pong":1})"});
        else if (message.body == "refuse")
            reply({false, "Command refuse not allowed by ACL"});
        else if (message.body == "later")
            std::thread([reply] {
                // The reply is copied into the thread, so it outlives the host callback; answering
                // from here checks that answers may come from any thread.
                std::this_thread::sleep_for(50ms);
                reply({true, "\"from a worker\""});
            }).detach();
        else if (message.body == "never") { /* dropped unanswered: released without a crash */
        } else
            reply({true, "null"});
    };
    run([&] { ASSERT_TRUE(backend_->create_window(main_window()).has_value()); },
        [&] {
            auto ready = server_.wait_ready(60s);
            ASSERT_TRUE(ready.has_value()) << ready.error();
            // "atStart" is what the page recorded before its own scripts ran.
            EXPECT_EQ((*ready)["atStart"]["desktop"]["api"], server_.origin());
            EXPECT_EQ((*ready)["atStart"]["frozen"], true);

            auto pong = server_.run("return await __bridge('ping');");
            ASSERT_TRUE(pong.has_value()) << pong.error();
            EXPECT_EQ(*pong, R"({"pong":1})"); // a string: the bridge script parses it
            {
                std::lock_guard lock(host_.mutex);
                ASSERT_FALSE(host_.messages.empty());
                EXPECT_EQ(host_.messages.back().label, "main");
                EXPECT_EQ(host_.messages.back().url, "app://localhost/index.html");
            }
            auto refused = server_.run("return await __bridge('refuse');");
            // A false answer rejects the page's promise, with the answer text as the error.
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error(), "Command refuse not allowed by ACL");

            auto later = server_.run("return await __bridge('later');");
            ASSERT_TRUE(later.has_value()) << later.error();
            EXPECT_EQ(*later, "\"from a worker\"");

            // A body that is not a string never reaches the host.
            std::size_t before = host_.read(&RecordingHost::messages).size();
            // Neither settling within 300 ms gives 'pending'; the check is only that the script
            // answers and the host's message count is unchanged.
            auto odd = server_.run(
                "const p = __bridge({a: 1}).then(() => 'answered', () => 'rejected');"
                "return await Promise.race([p, e2e.sleep(300).then(() => 'pending')]);");
            ASSERT_TRUE(odd.has_value()) << odd.error();
            EXPECT_EQ(host_.read(&RecordingHost::messages).size(), before);

            // An unanswered request must not block later ones: a ping sent after it still
            // resolves.
            auto never = server_.run(
                "__bridge('never'); await e2e.sleep(100); return await __bridge('ping');");
            ASSERT_TRUE(never.has_value()) << never.error();
        });
}

TEST_F(GtkBackendTest, AnswersReachThePageAsTheirExactText) {
    // Texts that JavaScriptCore takes in by different roads: ASCII only, and UTF-8 beyond it
    // (two-, three- and four-byte sequences), short and long; each answered on the main thread
    // and from another thread.
    const std::string long_run(1 << 20, 'a');
    struct Case {
        std::string name;
        std::string text;       // the answer as the host gives it
        std::string expression; // the same text written in JavaScript
    };
    const std::vector<Case> cases{
        {"ascii", R"({"a":"plain"})", R"('{"a":"plain"}')"},
        {"two-byte", "\"caf\xC3\xA9\"", R"('"caf\u00e9"')"},
        {"three-byte", "\"\xE2\x80\xA8 \xE6\x97\xA5\"", R"('"\u2028 \u65e5"')"},
        {"four-byte", "\"\xF0\x9F\x98\x80\"", R"('"\ud83d\ude00"')"},
        {"long-ascii", "\"" + long_run + "\"", R"('"' + 'a'.repeat(1 << 20) + '"')"},
        {"long-mixed", "\"" + long_run + "\xC3\xA9\"", R"('"' + 'a'.repeat(1 << 20) + '\u00e9"')"},
    };
    host_.answer = [&](const PageMessage& message, std::function<void(fw::Answer)> reply) {
        const bool from_worker = message.body.starts_with("worker:");
        // "worker:" is 7 characters, e.g. "worker:ascii" gives from_worker true and the name
        // "ascii".
        const std::string name = message.body.substr(from_worker ? 7 : 0);
        for (const auto& c : cases) {
            if (c.name != name)
                continue;
            // The text is copied into the detached thread, so it does not refer to the test's
            // cases.
            if (from_worker)
                std::thread([reply, text = c.text] { reply({true, text}); }).detach();
            else
                reply({true, c.text});
            return;
        }
        // An unknown name rejects, so a mistyped case shows as an error instead of a hang.
        reply({false, "no case " + name});
    };
    run([&] { ASSERT_TRUE(backend_->create_window(main_window()).has_value()); },
        [&] {
            ASSERT_TRUE(server_.wait_ready(60s).has_value());
            for (const auto& c : cases) {
                // Each case runs twice: answered on the main thread, then from a worker.
                for (const std::string prefix : {"", "worker:"}) {
                    // On a mismatch the script reports both lengths, e.g. 'differs: 5 against 6',
                    // showing where text was cut or mis-decoded.
                    auto same = server_.run("const text = await __bridge('" + prefix + c.name +
                                            "'); const expected = " + c.expression +
                                            "; return text === expected ? 'same' : "
                                            "'differs: ' + text.length + ' against ' + "
                                            "expected.length;");
                    ASSERT_TRUE(same.has_value()) << prefix << c.name << ": " << same.error();
                    EXPECT_EQ(*same, "same") << prefix << c.name;
                }
            }
        });
}

TEST_F(GtkBackendTest, StaleAnswersAreDroppedAfterAReload) {
    // Written by the answer on the main thread and read by the scenario thread, so every use holds
    // held_mutex.
    std::function<void(fw::Answer)> held;
    std::mutex held_mutex;
    host_.answer = [&](const PageMessage& message, std::function<void(fw::Answer)> reply) {
        if (message.body == "hold") {
            std::lock_guard lock(held_mutex);
            held = std::move(reply);
        } else {
            reply({true, "\"fresh\""});
        }
    };
    run([&] { ASSERT_TRUE(backend_->create_window(main_window()).has_value()); },
        [&] {
            ASSERT_TRUE(server_.wait_ready(60s).has_value());
            // The page keeps the pending promise and raises 'old-answer' if it ever settles with a
            // value.
            ASSERT_TRUE(server_
                            .run("window.__held = __bridge('hold').then(v => "
                                 "e2e.event('old-answer', v)); return 1;")
                            .has_value());
            // The reload waits until the host really holds the reply, or the reload could come
            // first and the request never reach the host.
            ASSERT_TRUE(eventually([&] {
                std::lock_guard lock(held_mutex);
                return static_cast<bool>(held);
            }));
            // Reload is called on the main thread through on_main.
            on_main([&] { ASSERT_TRUE(backend_->reload("main").has_value()); });
            auto ready = server_.wait_ready(60s);
            ASSERT_TRUE(ready.has_value()) << ready.error();
            EXPECT_EQ((*ready)["atStart"]["desktop"]["api"],
                      server_.origin()); // again after reload
            {
                std::lock_guard lock(held_mutex);
                // Answers the old page's request after the reload; that page is gone.
                held({true, "\"stale\""});
            }
            // A request from the new page still gets its own answer.
            auto fresh = server_.run("return await __bridge('now');");
            ASSERT_TRUE(fresh.has_value()) << fresh.error();
            EXPECT_EQ(*fresh, "\"fresh\"");
            // No 'old-answer' within 300 ms: the stale answer never reached a page.
            EXPECT_FALSE(server_.wait_event("old-answer", 300ms).has_value());
        });
}

TEST_F(GtkBackendTest, FramesGetNoScriptsAndMissingContentFailsTheFetch) {
    run([&] { ASSERT_TRUE(backend_->create_window(main_window()).has_value()); },
        [&] {
            ASSERT_TRUE(server_.wait_ready(60s).has_value());
            // The iframe reports what its own window saw at start; it must have no bridge and none
            // of the injected objects.
            auto frame =
                server_.run("const f = document.createElement('iframe');"
                            "const loaded = new Promise(r => f.onload = r);"
                            "f.src = 'frame.html'; document.body.appendChild(f); await loaded;"
                            "return Object.assign({bridge: typeof f.contentWindow.__bridge},"
                            "                     f.contentWindow.__e2eAtStart);");
            ASSERT_TRUE(frame.has_value()) << frame.error();
            EXPECT_EQ(*frame, (e2e::Json{{"bridge", "undefined"},
                                         {"desktop", "undefined"},
                                         {"ipc", "undefined"}}));

            // /missing.bin is refused by the asset handler, and the page's fetch rejects instead
            // of resolving with an error status.
            auto missing = server_.run("try { await fetch('/missing.bin'); return 'served'; } "
                                       "catch (e) { return 'rejected'; }");
            ASSERT_TRUE(missing.has_value()) << missing.error();
            EXPECT_EQ(*missing, "rejected");
            // Own content is served through the asset handler; its version field must come back as
            // written in the file.
            auto own =
                server_.run("return (await (await fetch('/desktop-bundle.json')).json()).version;");
            ASSERT_TRUE(own.has_value()) << own.error();
            EXPECT_EQ(*own, "20261114-132627-88c26b6b9cd7");
            // The media type is a real header of the answer, as a page's fetch() reads it.
            auto types = server_.run(
                "const type = async (path) => (await fetch(path)).headers.get('content-type');"
                "return [await type('/desktop-bundle.json'), await type('/e2e.js')];");
            ASSERT_TRUE(types.has_value()) << types.error();
            EXPECT_EQ(*types, (e2e::Json{"application/json", "text/javascript"}));
        });
}

TEST_F(GtkBackendTest, PoliciesDecideNavigationNewWindowsAndReportPageLoads) {
    std::mutex mutex;
    std::vector<std::string> navigations, new_windows, started, finished;
    run(
        [&] {
            fw::WindowConfig config = main_window();
            // Records every URL asked about and refuses any containing "blocked".
            config.on_navigation = [&](const std::string& url) {
                std::lock_guard lock(mutex);
                navigations.push_back(url);
                return url.find("blocked") == std::string::npos;
            };
            // Only records; later the window list must still hold only "main".
            config.on_new_window = [&](const std::string& url) {
                std::lock_guard lock(mutex);
                new_windows.push_back(url);
            };
            // Started and finished loads go to separate lists, so the last of each can be checked
            // apart.
            config.on_page_load = [&](const std::string& url, fw::PageLoadStage stage) {
                std::lock_guard lock(mutex);
                (stage == fw::PageLoadStage::Started ? started : finished).push_back(url);
            };
            ASSERT_TRUE(backend_->create_window(std::move(config)).has_value());
            // Pages may open windows only from a click; let script stand in for the user here.
            // Set before the page loads: a change made later reaches the page's process on its
            // own way, and may come after the script that needs it.
            GtkWidget* view = gtk_bin_get_child(GTK_BIN(first_window()));
            webkit_settings_set_javascript_can_open_windows_automatically(
                webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
        },
        [&] {
            ASSERT_TRUE(server_.wait_ready(60s).has_value());
            {
                std::lock_guard lock(mutex);
                ASSERT_FALSE(started.empty());
                EXPECT_EQ(started.front(), "app://localhost/index.html");
            }
            // Refused when the policy is asked: the page stays where it was.
            const std::string blocked_url = "app://localhost/blocked.html";
            // The script answers before the navigation is decided.
            ASSERT_TRUE(
                server_.run("location.href = '" + blocked_url + "'; return 1;").has_value());
            // Waits until the policy has been asked, so location is read after the refusal, not
            // before the decision.
            ASSERT_TRUE(eventually([&] {
                std::lock_guard lock(mutex);
                return std::ranges::find(navigations, blocked_url) != navigations.end();
            }));
            auto stayed = server_.run("return location.href;");
            ASSERT_TRUE(stayed.has_value()) << stayed.error();
            EXPECT_EQ(*stayed, "app://localhost/index.html");

            // window.open and a target=_blank link both reach on_new_window, in that order.
            ASSERT_TRUE(
                server_.run("window.open('https://example.com/opened'); return 1;").has_value());
            ASSERT_TRUE(
                server_
                    .run("const a = document.createElement('a'); a.href = "
                         "'https://example.org/blank';"
                         "a.target = '_blank'; document.body.appendChild(a); a.click(); return 1;")
                    .has_value());
            EXPECT_TRUE(eventually([&] {
                std::lock_guard lock(mutex);
                return new_windows.size() >= 2;
            }));
            {
                std::lock_guard lock(mutex);
                EXPECT_EQ(new_windows, (std::vector<std::string>{"https://example.com/opened",
                                                                 "https://example.org/blank"}));
            }
            EXPECT_EQ(on_main([&] { return backend_->window_labels(); }),
                      std::vector<std::string>{"main"});

            // afterAnswer delays the navigation until this call has answered, so the answer is not
            // lost with the old page.
            ASSERT_TRUE(
                server_.run("e2e.afterAnswer(() => location.href = 'index.html?second'); return 1;")
                    .has_value());
            // The new page reports ready again.
            ASSERT_TRUE(server_.wait_ready(60s).has_value());
            EXPECT_TRUE(eventually([&] {
                std::lock_guard lock(mutex);
                return !finished.empty() && finished.back() == "app://localhost/index.html?second";
            }));
            std::lock_guard lock(mutex);
            EXPECT_EQ(started.back(),
                      "app://localhost/index.html?second"); // the new page, not the old
            // The refused page never loaded.
            EXPECT_EQ(std::ranges::count(started, blocked_url), 0);
            EXPECT_EQ(std::ranges::count(finished, blocked_url), 0);
        });
}

TEST_F(GtkBackendTest, DownloadsGoWhereTheHostSays) {
    // The route serves an attachment; the CORS header lets the page's origin request it.
    server_.http().Get(
        "/files/report.bin", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Access-Control-Allow-Origin", "*");
            response.set_header("Content-Disposition", "attachment; filename=\"report.bin\"");
            response.set_content("report body", "application/octet-stream");
        });
    std::mutex mutex;
    std::vector<fw::DownloadEvent> events;
    auto downloads = desktop_->home() / "Downloads";
    std::filesystem::create_directories(downloads);
    run(
        [&] {
            fw::WindowConfig config = main_window();
            // Called for each stage. On Requested it moves the destination to "report (2).bin" in
            // the same folder, and it answers true for every event.
            config.on_download = [&](fw::DownloadEvent& event) {
                std::lock_guard lock(mutex);
                // The copy is taken before the destination changes, so events[0] still shows the
                // backend's proposal, Downloads/report.bin.
                events.push_back(event);
                if (event.kind == fw::DownloadEvent::Kind::Requested)
                    event.destination = event.destination.parent_path() / "report (2).bin";
                return true;
            };
            ASSERT_TRUE(backend_->create_window(std::move(config)).has_value());
        },
        [&] {
            ASSERT_TRUE(server_.wait_ready(60s).has_value());
            // The click is deferred with afterAnswer, so it comes after this call has answered.
            ASSERT_TRUE(server_
                            .run("const a = document.createElement('a'); a.href = '" +
                                 server_.origin() +
                                 "/files/report.bin'; a.download = 'report.bin';"
                                 "document.body.appendChild(a); e2e.afterAnswer(() => a.click());"
                                 "return 1;")
                            .has_value());
            ASSERT_TRUE(eventually(
                [&] {
                    std::lock_guard lock(mutex);
                    return events.size() >= 2;
                },
                20s));
            {
                std::lock_guard lock(mutex);
                EXPECT_EQ(events[0].kind, fw::DownloadEvent::Kind::Requested);
                EXPECT_EQ(events[0].url, server_.origin() + "/files/report.bin");
                EXPECT_EQ(events[0].destination, downloads / "report.bin");
                EXPECT_EQ(events[1].kind, fw::DownloadEvent::Kind::Finished);
                EXPECT_TRUE(events[1].success);
                ASSERT_TRUE(events[1].path.has_value());
                // The file went to the rewritten destination, so the host's choice was followed.
                EXPECT_EQ(*events[1].path, downloads / "report (2).bin");
                EXPECT_EQ(e2e::read_text(downloads / "report (2).bin"), "report body");
            }

            // A navigation whose answer is an attachment becomes a download: no new page
            // commits, so the page keeps what belongs to it.
            const auto commits = host_.read(&RecordingHost::commits).size();
            // A commit count of zero would make the unchanged-count check below prove nothing.
            ASSERT_GT(commits, 0u) << "the first page committed";
            on_main([&] {
                // The second download comes from a navigation run through eval, not from a link
                // with a download attribute.
                ASSERT_TRUE(backend_
                                ->eval("main", "location.href = '" + server_.origin() +
                                                   "/files/report.bin';")
                                .has_value());
            });
            // Two more events, from the second download.
            ASSERT_TRUE(eventually(
                [&] {
                    std::lock_guard lock(mutex);
                    return events.size() >= 4;
                },
                20s));
            EXPECT_EQ(host_.read(&RecordingHost::commits).size(), commits);
        });
}

TEST_F(GtkBackendTest, WindowOperationsAndRememberedState) {
    // Enabled before the first window exists, so that window is tracked from the start.
    auto state_file = data_dir_ / ".window-state.json";
    backend_->enable_window_state(state_file);
    run([&] { ASSERT_TRUE(backend_->create_window(main_window()).has_value()); },
        [&] {
            ASSERT_TRUE(server_.wait_ready(60s).has_value());
            EXPECT_EQ(on_main([&] { return backend_->is_visible("main"); }), true);
            // An unknown label gives an error naming it.
            EXPECT_EQ(on_main([&] { return backend_->is_visible("nope"); }).error(),
                      "window `nope` not found");

            // Close: the host prevents it, the window stays; state is written.
            on_main([&] { gtk_window_close(first_window()); });
            // With prevent_close still true the request is recorded but the window stays.
            EXPECT_TRUE(
                eventually([&] { return !host_.read(&RecordingHost::close_requests).empty(); }));
            EXPECT_TRUE(on_main([&] { return backend_->has_window("main"); }));

            ASSERT_TRUE(on_main([&] { return backend_->hide("main"); }).has_value());
            EXPECT_EQ(on_main([&] { return backend_->is_visible("main"); }), false);
            // Parsed with exceptions off; text that is not JSON gives a discarded value, hence the
            // is_object check.
            auto saved = e2e::Json::parse(e2e::read_text(state_file), nullptr, false);
            ASSERT_TRUE(saved.is_object()) << e2e::read_text(state_file);
            EXPECT_EQ(saved["main"]["visible"], false);
            EXPECT_EQ(saved["main"]["fullscreen"], false);
            // The saved width is at least the configured minimum of 400.
            EXPECT_GE(saved["main"]["width"].get<int>(), 400);

            ASSERT_TRUE(on_main([&] { return backend_->show("main"); }).has_value());
            ASSERT_TRUE(on_main([&] { return backend_->set_focus("main"); }).has_value());
            // Focus and fullscreen settle asynchronously, so they are polled.
            EXPECT_TRUE(eventually([&] {
                return on_main([&] { return backend_->is_focused("main").value_or(false); });
            }));

            ASSERT_TRUE(
                on_main([&] { return backend_->set_fullscreen("main", true); }).has_value());
            EXPECT_TRUE(eventually([&] {
                return on_main([&] { return backend_->is_fullscreen("main").value_or(false); });
            }));
            ASSERT_TRUE(
                on_main([&] { return backend_->set_fullscreen("main", false); }).has_value());
            EXPECT_TRUE(eventually([&] {
                return !on_main([&] { return backend_->is_fullscreen("main").value_or(true); });
            }));

            ASSERT_TRUE(on_main([&] {
                            return backend_->eval("main",
                                                  "let t = 'evaluated'; document.title = t");
                        }).has_value());
            // eval does not wait for the script; the title is polled through the control server.
            EXPECT_TRUE(eventually(
                [&] { return server_.run("return document.title;").value_or("") == "evaluated"; }));
            // A zoom of 0 is refused, while 1.5 is accepted.
            EXPECT_FALSE(on_main([&] { return backend_->set_zoom("main", 0); }).has_value());
            EXPECT_TRUE(on_main([&] { return backend_->set_zoom("main", 1.5); }).has_value());
            // Bytes that are not a PNG are refused.
            EXPECT_FALSE(
                on_main([&] {
                    return backend_->set_icon("main", fw::Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'});
                }).has_value());
            auto icon = on_main([&] {
                // A 1x1 PNG.
                gsize size = 0;
                guchar* decoded =
                    g_base64_decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
                                    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
                                    &size);
                fw::Bytes png(decoded, decoded + size);
                g_free(decoded);
                return backend_->set_icon("main", png);
            });
            EXPECT_TRUE(icon.has_value()) << icon.error();

            // Not prevented: the window goes, and comes back with its remembered size.
            host_.prevent_close = false;
            // Waits until the window really is 700x500 before closing, so the saved state holds
            // that size.
            on_main([&] { gtk_window_resize(first_window(), 700, 500); });
            EXPECT_TRUE(eventually([&] {
                return on_main([&] {
                    int w = 0, h = 0;
                    gtk_window_get_size(first_window(), &w, &h);
                    return w == 700 && h == 500;
                });
            }));
            on_main([&] { gtk_window_close(first_window()); });
            // The window is gone once has_window answers false.
            EXPECT_TRUE(
                eventually([&] { return !on_main([&] { return backend_->has_window("main"); }); }));
            saved = e2e::Json::parse(e2e::read_text(state_file), nullptr, false);
            EXPECT_EQ(saved["main"]["width"], 700);
            EXPECT_EQ(saved["main"]["height"], 500);

            // A new window with the same label comes back at the remembered 700x500, not the
            // configured 900x640.
            ASSERT_TRUE(
                on_main([&] { return backend_->create_window(main_window()); }).has_value());
            EXPECT_TRUE(eventually([&] {
                return on_main([&] {
                    GtkWindow* window = first_window();
                    if (window == nullptr)
                        return false;
                    int w = 0, h = 0;
                    gtk_window_get_size(window, &w, &h);
                    return w == 700 && h == 500;
                });
            }));
        });
}

fw::Submenu submenu(std::string text, std::vector<fw::MenuEntry> entries) {
    fw::Submenu made;
    made.text = std::move(text);
    made.entries = std::move(entries);
    return made;
}

// The action name the menu bar gave an item id (ids like "icon:ink" are not action names).
std::string action_for(const std::string& id) {
    // The caller owns these names and frees them with g_strfreev.
    gchar** names = g_action_group_list_actions(G_ACTION_GROUP(g_application_get_default()));
    // The name for index 0 is cut after its first hyphen, leaving the sanitized id; with no hyphen
    // npos + 1 wraps to 0 and the whole name is kept.
    std::string sanitized = fw::gtk::menu_action_name(id, 0);
    sanitized = sanitized.substr(sanitized.find('-') + 1);
    std::string found;
    // Picks an action that starts with "item" and ends with "-" plus the sanitized id; the last
    // match wins, and none gives an empty string.
    for (gchar** name = names; *name != nullptr; ++name) {
        std::string text = *name;
        if (text.starts_with("item") && text.ends_with("-" + sanitized))
            found = text;
    }
    g_strfreev(names);
    return found;
}

TEST_F(GtkBackendTest, MenuItemsBecomeActionsWithAcceleratorsAndState) {
    fw::Menu menu;
    // The app submenu mixes predefined, plain and check items, including a disabled one; View
    // holds an accelerator item and a nested submenu with a check item.
    menu.submenus.push_back(
        submenu("Orvane Test", {fw::PredefinedItem{fw::Predefined::About, std::nullopt},
                                fw::PredefinedItem{fw::Predefined::Separator, {}},
                                fw::MenuItem{"settings", "Settings…", true, "CmdOrCtrl+,"},
                                fw::CheckItem{"launch", "Open at Login", false, true, std::nullopt},
                                fw::MenuItem{"restart", "Restart to Update", false, std::nullopt},
                                fw::PredefinedItem{fw::Predefined::Services, {}},
                                fw::PredefinedItem{fw::Predefined::Quit, {}}}));
    menu.submenus.push_back(submenu(
        "View", {fw::MenuItem{"zoom-in", "Zoom In", true, "CmdOrCtrl+="},
                 submenu("Icon", {fw::CheckItem{"icon:ink", "Ink", false, true, std::nullopt}})}));
    run(
        [&] {
            // The menu is set before the window is created.
            ASSERT_TRUE(backend_->set_menu(menu).has_value());
            ASSERT_TRUE(backend_->create_window(main_window()).has_value());
        },
        [&] {
            ASSERT_TRUE(server_.wait_ready(60s).has_value());
            on_main([&] {
                GApplication* app = g_application_get_default();
                std::string ink = action_for("icon:ink");
                ASSERT_FALSE(ink.empty());
                // Activating a check action toggles it; its state is already true here, inside the
                // same main-thread call.
                g_action_group_activate_action(G_ACTION_GROUP(app), ink.c_str(), nullptr);
                EXPECT_EQ(backend_->is_item_checked("icon:ink"), true); // toggled before the event
                g_action_group_activate_action(G_ACTION_GROUP(app), action_for("settings").c_str(),
                                               nullptr);

                // Accelerators are registered on the "app."-prefixed action names, in GTK form.
                gchar** accels = gtk_application_get_accels_for_action(
                    GTK_APPLICATION(app), ("app." + action_for("zoom-in")).c_str());
                ASSERT_NE(accels[0], nullptr);
                EXPECT_STREQ(accels[0], "<Primary>equal");
                g_strfreev(accels);
                accels = gtk_application_get_accels_for_action(
                    GTK_APPLICATION(app), ("app." + action_for("settings")).c_str());
                EXPECT_STREQ(accels[0], "<Primary>comma");
                g_strfreev(accels);

                EXPECT_EQ(backend_->is_item_enabled("restart"), false);
                EXPECT_TRUE(backend_->set_item_enabled("restart", true).has_value());
                EXPECT_EQ(backend_->is_item_enabled("restart"), true);
                EXPECT_TRUE(backend_->set_item_checked("launch", true).has_value());
                EXPECT_EQ(backend_->is_item_checked("launch"), true);
                // A plain item answers check queries with an error.
                EXPECT_EQ(backend_->is_item_checked("restart").error(),
                          "menu item `restart` is not a check item");
                EXPECT_EQ(backend_->set_item_enabled("nope", true).error(),
                          "menu item `nope` not found");

                // A bad accelerator refuses the whole menu and keeps the one in place.
                fw::Menu bad;
                bad.submenus.push_back(submenu("Bad", {fw::MenuItem{"x", "X", true, "Hyper+K"}}));
                auto refused = backend_->set_menu(bad);
                ASSERT_FALSE(refused.has_value());
                EXPECT_EQ(refused.error(), "invalid accelerator `Hyper+K` for menu item `x`");
                EXPECT_EQ(backend_->is_item_checked("launch"), true);
                // The refused menu left the predefined actions of the earlier one in place.
                EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(app), "std-about"));
                EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(app), "std-quit"));
            });
            // Menu events arrive in activation order.
            EXPECT_EQ(host_.read(&RecordingHost::menu_events),
                      (std::vector<std::string>{"icon:ink", "settings"}));
        });
}

// The instance is claimed before the loop runs, and the loop runs on that one registration: a
// later launch hands its command line and working directory over and ends with the answer, while
// the loop's own launch stays this process's. Without a session bus every launch is primary.
TEST_F(GtkBackendTest, AClaimedInstanceTakesTheCommandLineOfALaterLaunch) {
    // The same identifier the backend uses in SetUp, so the helper competes for its instance.
    const std::string id = "com.orvane.BackendTest";
    // Runs the claim helper with this identifier in the desktop's environment, from the desktop's
    // root; it answers the helper's output, or an empty string if it could not run.
    auto launch = [&](const std::vector<std::string>& extra_env, const std::string& argument) {
        auto ran = e2e::run_to_end({CLAIM_LAUNCH, id, argument}, desktop_->environment(extra_env),
                                   desktop_->root(), 20s);
        EXPECT_TRUE(ran.has_value()) << ran.error();
        EXPECT_EQ(ran->status, 0) << ran->err;
        return ran ? ran->out : std::string();
    };
    // Before the backend claims anything, a lone launch is primary itself.
    EXPECT_EQ(launch({}, "alone"), "primary\n");

    // Claimed before run(), which then reuses this registration.
    const fw::InstanceClaim claim = backend_->claim_instance({"backend-test"});
    EXPECT_TRUE(claim.primary);
    run([] {},
        [&] {
            // The later launch hands over and gets status 0 from the running instance.
            EXPECT_EQ(launch({}, "orvane-chat://open/inbox"), "handed over 0\n");
            using Handed = std::vector<std::pair<std::vector<std::string>, std::string>>;
            EXPECT_EQ(host_.read(&RecordingHost::second_instances),
                      (Handed{{{CLAIM_LAUNCH, id, "orvane-chat://open/inbox"},
                               std::filesystem::current_path().string()}}));
            // A bus address naming a socket that does not exist leaves the helper with no bus, so
            // it is primary.
            EXPECT_EQ(launch({"DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                              (desktop_->root() / "no-bus").string()},
                             "without a bus"),
                      "primary\n");
        });
    // After the loop ends, the launch arguments are still the loop's own.
    EXPECT_EQ(backend_->launch_arguments(), std::vector<std::string>{"backend-test"});
    // Only the one handed-over launch was recorded.
    EXPECT_EQ(host_.read(&RecordingHost::second_instances).size(), 1u);
}

TEST_F(GtkBackendTest, QuitFromTheMenuEndsTheLoopAndReportsTheExit) {
    fw::Menu menu;
    menu.submenus.push_back(submenu("App", {fw::PredefinedItem{fw::Predefined::Quit, {}}}));
    // Replaces `ready` directly, so no scenario thread runs; quit is posted, running once `ready`
    // has returned.
    host_.ready = [&] {
        ASSERT_TRUE(backend_->set_menu(menu).has_value());
        backend_->post([] {
            g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "std-quit",
                                           nullptr);
        });
    };
    EXPECT_EQ(backend_->run({"backend-test"}), 0);
    // Quitting from the menu reports the exit to the host exactly once.
    EXPECT_EQ(host_.read(&RecordingHost::exits), 1);
}

} // namespace
