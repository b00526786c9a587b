// Sign-in through the shell on the headless backend: the four commands through the page
// bridge, return links through handle_url, and the code exchange with a local API server
// ending in the page's events.
#include "signin_spec.hpp"

#include <orvane_chat/app.hpp>
#include <orvane_shell/auth.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/shell.hpp>
#include <orvane_shell/urls.hpp>

#include <framework/testing/fake_desktop.hpp>
#include <framework/testing/testing_backend.hpp>

#include <gtest/gtest.h>
#include <local_server.hpp>

using namespace std::chrono_literals;
using orvane_shell::auth::Auth;

namespace {

// The service name the shell's keychain item uses under this spec; the tests read the stored token
// back with it and ACCOUNT.
const std::string SERVICE = "com.orvane.chat.signin-test";
const std::string ACCOUNT = "127.0.0.1";
// A code of the shape handle_return accepts as a return link; a short code such as "ABC" is not
// accepted at all.
const std::string CODE = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The successful exchange answer: its token is what auth_token returns afterwards and what ends up
// in the keychain.
const std::string SESSION_BODY =
    R"({"token":"fresh-token","user":{"id":"u","email":"e@x","name":"N","role":"r"},)"
    R"("workspace":{"id":"w","name":"W"}})";

// The API server of the whole test program: api_base is read once per process.
struct ApiServer {
    signin_test::LocalServer server;
    // Guards status, body and exchanges, which the route handler and the tests both reach.
    std::mutex mutex;
    int status = 200;
    std::string body = SESSION_BODY;
    std::vector<std::string> exchanges; // request bodies

    // Sets what every later exchange answers. The server lives across tests, so the fixture's
    // SetUp puts back 200 and SESSION_BODY before each test.
    void answer(int new_status, std::string new_body) {
        std::lock_guard lock(mutex);
        status = new_status;
        body = std::move(new_body);
    }
    // Returns a copy, so callers inspect the recorded bodies without holding the lock.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return exchanges;
    }
};
// A plain global because the route lambda captures nothing; it is set for the whole run by
// Environment::SetUp.
ApiServer* api = nullptr;

class Environment : public ::testing::Environment {
  public:
    // Runs once before any test: the server must be up and the spec registered before the first
    // fixture builds the app, because the shell reads the config and API base only once.
    void SetUp() override {
        api = new ApiServer;
        // Records each request body in arrival order, then answers with whatever status and body
        // answer() last set.
        api->server.routes().Post("/v1/auth/handoff/exchange",
                                  [](const httplib::Request& request, httplib::Response& response) {
                                      std::lock_guard lock(api->mutex);
                                      api->exchanges.push_back(request.body);
                                      response.status = api->status;
                                      response.set_content(api->body, "application/json");
                                  });
        ASSERT_TRUE(api->server.start());
        // Points the API base at this server and the sign-in page base at the example host.
        signin_test::register_spec(api->server.base());
        ::unsetenv("ORVANE_SIGNIN_PRINT");
    }
    void TearDown() override {
        delete api;
        api = nullptr;
    }
};
// Registered during static initialisation so that gtest runs the environment around every test;
// gtest takes ownership of the object.
const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new Environment);

class SignInShellTest : public ::testing::Test {
  protected:
    // Builds a fresh app for every test over new fakes and a new backend; only the API server is
    // shared.
    void SetUp() override {
        api->answer(200, SESSION_BODY);
        fw::AppContext context;
        context.assets = std::make_unique<fw::EmptyAssets>();
        context.config.plugins["updater"] = shell_test::updater_settings();
        context.access.allow_app_commands_from("main");
        fw::CommandGrant grant;
        grant.window_patterns = {"main"};
        // Lets the main window call the event listen command, which SetUp and some tests use to
        // subscribe the page.
        context.access.add("plugin:event|listen", grant);
        // The program's own wiring over fake desktop components: the builder makes the sign-in
        // state over the fake keychain and starts its read; the set-up hook opens the main
        // window.
        auto bundles = std::make_shared<orvane_shell::Bundles>();
        bundles->embedded = bundles->active = "1.0.0";
        // The builder receives the fake desktop components, so its keychain and opener are the
        // same objects as the keychain and opener members below.
        fw::Builder builder = orvane_shell::builder(bundles, fakes.components());
        orvane_chat::install(builder, bundles);
        auto built = builder.build(std::move(context), backend);
        ASSERT_TRUE(built.has_value()) << built.error();
        built->run({"orvane-chat"});
        // The handle is taken before the built app is moved into application, which keeps the app
        // alive until the fixture is destroyed.
        app = built->handle();
        application.emplace(std::move(*built));
        auth = app.state<Auth>();
        ASSERT_TRUE(auth);
        ASSERT_TRUE(backend->windows.contains("main"));
        // What the tests look at starts after the start-up.
        backend->windows["main"].operations.clear();
        // Subscribes the page to both sign-in events; deliveries then show up as evaluated
        // scripts, which events() reads back.
        for (const char* event : {"orvane://signed-in", "orvane://sign-in-failed"})
            ASSERT_TRUE(call("plugin:event|listen", {{"event", event}, {"handler", 7}}).ok);
    }
    void TearDown() override { ::unsetenv("ORVANE_SIGNIN_PRINT"); }

    // Sends the request as a page message from the main window at the app origin. A missing answer
    // counts as a failure, but the test keeps going with a failed answer.
    fw::Answer call(const std::string& name, fw::Json args = fw::Json::object()) {
        auto answer = backend->send_page_message("main", "app://localhost/index.html",
                                                 backend->request_body(name, args));
        EXPECT_TRUE(answer.has_value()) << name << " was not answered";
        return answer.value_or(fw::Answer{false, "no answer"});
    }

    // The events delivered to the main page, as "event payload" texts.
    std::vector<std::string> events() {
        std::vector<std::string> seen;
        // Scans every evaluated script for each object starting with {"event": and parses it up to
        // the next "});". For example, ...({"event":"x","payload":{}}); yields "x {}". Pieces that
        // fail to parse are skipped.
        for (const std::string& script : backend->windows["main"].evals) {
            for (std::size_t at = script.find("{\"event\":"); at != std::string::npos;
                 at = script.find("{\"event\":", at + 1)) {
                auto end = script.find("});", at);
                auto value = fw::json::parse(script.substr(at, end - at + 1));
                if (value)
                    seen.push_back((*value)["event"].get<std::string>() + " " +
                                   fw::json::dump((*value)["payload"]));
            }
        }
        return seen;
    }

    std::vector<std::string> wait_for_events(std::size_t count) {
        // Pumps for up to ten seconds. On timeout it returns fewer events than asked, which the
        // caller's own check then reports.
        backend->pump_until([&] { return events().size() >= count; }, 10s);
        return events();
    }

    std::string pending_challenge() {
        // pending is a lock that can fail when poisoned, and it holds an optional pair. Both a
        // broken lock and nothing pending give an empty string.
        auto pending = auth->pending.lock();
        return pending && (*pending)->has_value() ? (**pending)->challenge : "";
    }

    // Must stay declared before keychain and opener, whose initialisers copy from it.
    fw::testing::FakeDesktop fakes;
    std::shared_ptr<fw::testing::MemoryKeychain> keychain = fakes.keychain;
    std::shared_ptr<fw::testing::FakeOpener> opener = fakes.opener;
    std::shared_ptr<fw::testing::TestingBackend> backend =
        std::make_shared<fw::testing::TestingBackend>();
    std::shared_ptr<Auth> auth;
    std::optional<fw::App> application;
    fw::AppHandle app;
};

TEST_F(SignInShellTest, BeginOpensTheSignInPageAndAgainReusesThePair) {
    // With nothing pending, again still makes a new pair; the second begin with again reuses it.
    ASSERT_TRUE(call("auth_begin", {{"again", true}}).ok);
    std::string first = pending_challenge();
    ASSERT_EQ(first.size(), 43u);
    ASSERT_TRUE(call("auth_begin", {{"again", true}}).ok);
    EXPECT_EQ(pending_challenge(), first);
    ASSERT_TRUE(call("auth_begin", {{"again", false}}).ok);
    EXPECT_NE(pending_challenge(), first);
    // The page built from the auth base that register_spec sets. Every begin opens it, including
    // the one that reuses the pair.
    const std::string page = "https://auth.example.com/login/?app=chat&native=1&challenge=";
    EXPECT_EQ(opener->opened(),
              (std::vector<std::string>{page + first, page + first, page + pending_challenge()}));
}

TEST_F(SignInShellTest, BeginWithPrintWritesTheAddressAndOpensNothing) {
    ::setenv("ORVANE_SIGNIN_PRINT", "", 1);
    testing::internal::CaptureStderr();
    auto answer = call("auth_begin", {{"again", false}});
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(printed, "Orvane Chat: sign in at https://auth.example.com/login/?app=chat&native=1"
                       "&challenge=" +
                           pending_challenge() + "\n");
    EXPECT_TRUE(opener->opened().empty());
}

TEST_F(SignInShellTest, BeginReportsOpenerFailuresBrokenLocksAndBadArguments) {
    opener->fail_open_with("no handler for https");
    auto failed = call("auth_begin", {{"again", false}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "no handler for https");

    // A wrong argument type fails with a message that names the argument.
    auto bad = call("auth_begin", {{"again", "yes"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("`again`"), std::string::npos) << bad.text;

    // Done last because the lock stays broken for the rest of the test.
    auth->pending.poison();
    auto poisoned = call("auth_begin", {{"again", false}});
    EXPECT_FALSE(poisoned.ok);
    EXPECT_EQ(poisoned.text, "poisoned lock: another task failed inside");
}

TEST_F(SignInShellTest, SetTokenAndTokenThroughTheBridge) {
    EXPECT_EQ(call("auth_token").text, "null");
    EXPECT_EQ(call("auth_set_token", {{"token", "page-token"}}).text, "null");
    EXPECT_EQ(call("auth_token").text, "\"page-token\"");
    auto wrong = call("auth_set_token", {{"token", 12}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.text.find("`token`"), std::string::npos) << wrong.text;
    EXPECT_EQ(call("auth_token").text, "\"page-token\"");
    // Leaving the token out clears the stored token.
    EXPECT_EQ(call("auth_set_token").text, "null");
    EXPECT_EQ(call("auth_token").text, "null");
    EXPECT_EQ(call("auth_cancel").text, "null");
}

TEST_F(SignInShellTest, ReturnLinkCompletesTheSignIn) {
    ASSERT_TRUE(call("auth_begin", {{"again", false}}).ok);
    // Read before the link arrives, because handling the link takes the pair out of pending.
    std::string verifier = auth->pending.lock().value()->value().verifier;
    backend->windows["main"].operations.clear();

    // The code and the path to return to travel in the fragment; the link also brings the main
    // window forward.
    orvane_shell::handle_url(app, "orvane-chat://auth#code=" + CODE + "&to=/c/42");
    EXPECT_FALSE(auth->pending.lock().value()->has_value()) << "the pair is taken";
    EXPECT_EQ(backend->windows["main"].operations,
              (std::vector<std::string>{"unminimize", "show", "focus"}));

    auto seen = wait_for_events(1);
    ASSERT_EQ(seen, (std::vector<std::string>{R"(orvane://signed-in {"to":"/c/42"})"}));
    EXPECT_EQ(api->seen().back(), R"({"code":")" + CODE + R"(","verifier":")" + verifier + "\"}");
    EXPECT_EQ(call("auth_token").text, "\"fresh-token\"");
    // The keychain write finishes after the token is already readable, so the test pumps until it
    // lands.
    backend->pump_until([&] { return keychain->secret(SERVICE, ACCOUNT).has_value(); });
    EXPECT_EQ(keychain->secret(SERVICE, ACCOUNT), "fresh-token");
}

// A return link that starts the program arrives before the page listens: what it tells the
// page waits for the first listener of its event and is delivered once.
TEST_F(SignInShellTest, AReturnLinkThatStartsTheProgramReachesThePageOnceItListens) {
    ASSERT_TRUE(call("auth_begin", {{"again", false}}).ok);
    // A page commit stands for a fresh page, which drops the listeners SetUp registered.
    backend->fire_page_commit("main"); // a fresh page: nobody listens yet
    backend->windows["main"].evals.clear();

    orvane_shell::handle_url(app, "orvane-chat://auth#code=" + CODE + "&to=/c/7",
                             orvane_shell::UrlSource::Launch);
    backend->pump_until([&] { return keychain->secret(SERVICE, ACCOUNT).has_value(); });
    // Pumps a little longer to show that nothing is delivered while nobody listens.
    backend->pump_until([] { return false; }, 200ms);
    EXPECT_TRUE(events().empty());

    // The first listener receives the held event at once.
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "orvane://signed-in"}, {"handler", 8}}).ok);
    EXPECT_EQ(events(), (std::vector<std::string>{R"(orvane://signed-in {"to":"/c/7"})"}));
    // A reloaded page that listens again hears nothing of it.
    backend->fire_page_commit("main");
    // evals were not cleared after the reload, so the single event counted is the earlier
    // delivery.
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "orvane://signed-in"}, {"handler", 9}}).ok);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(SignInShellTest, SecondReturnLinkIsSwallowed) {
    ASSERT_TRUE(call("auth_begin", {{"again", false}}).ok);
    orvane_shell::handle_url(app, "orvane-chat://auth#code=" + CODE);
    EXPECT_EQ(wait_for_events(1).size(), 1u);
    std::size_t exchanges = api->seen().size();
    backend->windows["main"].operations.clear();

    // A link with a trailing slash before the fragment is still a return link and is consumed, but
    // with the pair already taken it triggers no exchange, no event and no window operations.
    EXPECT_TRUE(orvane_shell::auth::handle_return(app, "orvane-chat://auth/#code=" + CODE));
    backend->pump_until([] { return false; }, 300ms);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(api->seen().size(), exchanges);
    EXPECT_TRUE(backend->windows["main"].operations.empty());
}

TEST_F(SignInShellTest, ReturnLinksWithoutAPendingPairOrAValidCode) {
    // Nothing pending: consumed, nothing else happens.
    EXPECT_TRUE(orvane_shell::auth::handle_return(app, "orvane-chat://auth#code=" + CODE));
    // A broken lock: consumed as well.
    auth->pending.poison();
    // A poisoned lock still makes the link count as handled.
    EXPECT_TRUE(orvane_shell::auth::handle_return(app, "orvane-chat://auth#code=" + CODE));
    // Not a return link at all.
    EXPECT_FALSE(orvane_shell::auth::handle_return(app, "orvane-chat://auth#code=ABC"));
    EXPECT_FALSE(orvane_shell::auth::handle_return(app, "orvane-chat://open/inbox"));
    backend->pump_until([] { return false; }, 200ms);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(backend->windows["main"].operations.empty());
}

TEST_F(SignInShellTest, FailedExchangesTellThePageWhy) {
    // Each case gives the API answer and the message the page should get: an error field is
    // quoted, a non-JSON body falls back to the status, and a token of the wrong type reads as
    // unreadable.
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {401, R"({"error":"That link has expired.","code":"expired"})",
         "That sign-in didn't go through (That link has expired.). Try again."},
        {500, "<html>down</html>",
         "That sign-in didn't go through (Orvane answered 500.). Try again."},
        {200, R"({"token":5})",
         "That sign-in didn't go through (Orvane sent something this app couldn't read. Check "
         "your connection and try again.). Try again."},
    };
    std::size_t expected_events = 0;
    for (const Case& c : cases) {
        api->answer(c.status, c.body);
        // Each round needs a new pair, because the previous round's link took its pair.
        ASSERT_TRUE(call("auth_begin", {{"again", true}}).ok);
        orvane_shell::handle_url(app, "orvane-chat://auth#code=" + CODE);
        // Events accumulate over the rounds, so the wait is for the running total.
        auto seen = wait_for_events(++expected_events);
        ASSERT_EQ(seen.size(), expected_events);
        EXPECT_EQ(seen.back(),
                  "orvane://sign-in-failed " + fw::json::dump(fw::Json{{"message", c.message}}));
        EXPECT_EQ(call("auth_token").text, "null") << "a failed exchange stores no token";
        EXPECT_FALSE(auth->pending.lock().value()->has_value()) << "the pair is not put back";
    }
    // No failed exchange wrote to the keychain.
    EXPECT_FALSE(keychain->secret(SERVICE, ACCOUNT).has_value());
}

} // namespace
