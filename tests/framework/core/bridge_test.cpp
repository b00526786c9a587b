// The bridge and the gate end to end on the headless backend: keys, origins, windows, plugins,
// answers from other threads and events to the page.
#include <framework/core/app.hpp>
#include <framework/core/args.hpp>
#include <framework/testing/testing_backend.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using fw::Json;

constexpr const char* OWN_PAGE = "app://localhost/index.html";

// Each test gets a freshly built application on the headless TestingBackend, with two windows
// ("main" and "other"), an echo plugin and an app command handler, already run so page messages
// can be sent right away.
class Bridge : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_shared<fw::testing::TestingBackend>();
        fw::AppContext context;
        context.config.identifier = "org.example.test";
        context.package.name = "Test";
        context.package.version = *fw::parse_semver("1.2.3");
        context.assets = std::make_unique<fw::EmptyAssets>();
        // This one grant covers every plugin key added below: only window "main" and only
        // OwnContent origins. So the same key sent from "other" or from a foreign URL is refused
        // by the gate.
        fw::CommandGrant grant{{"main"}, {}, fw::OriginKind::OwnContent};
        // Some keys here are granted although nothing serves them (echo|other, tray|new, the
        // webview toggle). They get past the gate, so GateMessages sees the "not found" texts
        // rather than the ACL text for them.
        for (const char* key :
             {"plugin:echo|say", "plugin:echo|other", "plugin:tray|new", "plugin:event|listen",
              "plugin:event|unlisten", "plugin:event|emit",
              "plugin:webview|internal_toggle_devtools", "plugin:app|version", "plugin:path|join"})
            context.access.add(key, grant);
        // Commands without the lower-case "plugin:" prefix go to invoke_handler and are admitted
        // only from "main". That is why "ping" from "other" is refused.
        context.access.allow_app_commands_from("main");

        fw::Builder builder;
        // Serves only "say" and hands the arguments back unchanged. Returning false for any other
        // name makes "plugin:echo|other" answer "Command other not found".
        builder.plugin(fw::Plugin{"echo", {}, [](fw::Invoke& invoke) {
                                      if (invoke.name != "say")
                                          return false;
                                      invoke.responder.resolve(invoke.args);
                                      return true;
                                  }});
        // Returning false reports the name as unknown, and the bridge then answers "Command <name>
        // not found".
        builder.invoke_handler([this](fw::Invoke& invoke) {
            if (invoke.name == "ping") {
                invoke.responder.resolve("pong");
                return true;
            }
            if (invoke.name == "later") {
                // Answered from another thread, twice: only the first answer counts.
                std::thread([responder = invoke.responder] {
                    // The lambda's copy of the responder outlives the invoke. The page must get
                    // this raw JSON, and the later reject from a second copy must be ignored.
                    responder.resolve_raw(R"({"from":"thread"})");
                    auto copy = responder;
                    copy.reject("second answer");
                }).detach();
                return true;
            }
            if (invoke.name == "count") {
                // integer() returns an expected. A missing key or a non-integer gives an error
                // text that reject passes on unchanged; for example {"n":41} resolves to 42.
                auto n = fw::Args(invoke).integer("n");
                if (!n)
                    invoke.responder.reject(n.error());
                else
                    invoke.responder.resolve(*n + 1);
                return true;
            }
            if (invoke.name == "shout") {
                auto text = fw::Args(invoke).text("text");
                if (!text)
                    invoke.responder.reject(text.error());
                else
                    invoke.responder.resolve(*text + "!");
                return true;
            }
            // The handler throws, and the page gets "command boom failed: exploded"; the exception
            // does not leave the bridge.
            if (invoke.name == "boom")
                throw std::runtime_error("exploded");
            // Counted here, but no test reads the count.
            ++unserved;
            return false;
        });
        // Setup runs inside run(). If either window cannot be made, setup fails, which
        // BuildFailures shows ends the process.
        builder.setup([](fw::AppHandle handle) -> std::expected<void, std::string> {
            fw::WindowConfig main;
            main.label = "main";
            auto made = handle.create_window(main);
            if (!made)
                return std::unexpected(made.error());
            fw::WindowConfig other;
            other.label = "other";
            if (auto second = handle.create_window(other); !second)
                return std::unexpected(second.error());
            return {};
        });
        // The context is moved in because its assets are a unique_ptr. The backend is shared so
        // the fixture can still drive it after the build.
        auto built = builder.build(std::move(context), backend);
        ASSERT_TRUE(built) << built.error();
        app = std::make_unique<fw::App>(std::move(*built));
        // On this backend run() returns after setup rather than blocking, so SetUp finishes and
        // each test can send messages.
        app->run([](fw::AppHandle, fw::RunEvent&) {}, {"test"});
    }

    // Sends a well-formed request (body built by the backend with its bridge key) as the page of
    // `window` loaded from `url` would, waiting up to two seconds. An empty optional means no
    // answer came, as for a dropped request.
    std::optional<fw::Answer> call(const std::string& cmd, const Json& args = Json::object(),
                                   const std::string& window = "main",
                                   const std::string& url = OWN_PAGE) {
        return backend->send_page_message(window, url, backend->request_body(cmd, args),
                                          std::chrono::milliseconds(2000));
    }

    // Shared with the built application; the tests read its windows, evals, key and script through
    // it.
    std::shared_ptr<fw::testing::TestingBackend> backend;
    std::unique_ptr<fw::App> app;
    int unserved = 0;
};

TEST_F(Bridge, CommandsRoundTrip) {
    auto answer = call("ping");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    // The answer text is serialized JSON, so a string result comes back quoted.
    EXPECT_EQ(answer->text, "\"pong\"");

    auto echoed = call("plugin:echo|say", {{"b", 1}, {"a", "x"}});
    ASSERT_TRUE(echoed);
    // The echo comes back with members sorted, "a" before "b", although the request listed "b"
    // first.
    EXPECT_EQ(echoed->text, R"({"a":"x","b":1})");

    // The framework serves app|version from context.package.version set in SetUp; neither handler
    // here handles it.
    auto version = call("plugin:app|version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text, "\"1.2.3\"");
}

TEST_F(Bridge, AnswersFromOtherThreadsArriveOnceOnTheMainThread) {
    // The detached thread's resolve is the only answer, and call() waits for it to reach the page.
    auto answer = call("later");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->text, R"({"from":"thread"})");
}

TEST_F(Bridge, GateMessages) {
    // Each case fails at a different stage: the gate (wrong window, foreign origin, ungranted or
    // malformed plugin key), a handler calling the name unknown, a throw, or argument reading.
    // "PING" and "Plugin:echo|say" lack the exact lower-case prefix, so they pass the gate as app
    // commands and come back not found.
    struct Case {
        std::string cmd, window, url, message;
    } cases[] = {
        {"ping", "main", "https://chat.orvane.com/", "Command ping not allowed by ACL"},
        {"ping", "other", OWN_PAGE, "Command ping not allowed by ACL"},
        {"plugin:echo|say", "main", "https://evil.example/",
         "Command plugin:echo|say not allowed by ACL"},
        {"plugin:echo|say", "other", OWN_PAGE, "Command plugin:echo|say not allowed by ACL"},
        {"plugin:echo|nope", "main", OWN_PAGE, "Command plugin:echo|nope not allowed by ACL"},
        {"plugin:echo", "main", OWN_PAGE, "Command plugin:echo not allowed by ACL"},
        {"plugin:echo|say|x", "main", OWN_PAGE, "Command plugin:echo|say|x not allowed by ACL"},
        {"plugin:echo|other", "main", OWN_PAGE, "Command other not found"},
        {"plugin:tray|new", "main", OWN_PAGE, "plugin tray not found"},
        {"plugin:webview|internal_toggle_devtools", "main", OWN_PAGE,
         "Command internal_toggle_devtools not found"},
        {"nope", "main", OWN_PAGE, "Command nope not found"},
        {"PING", "main", OWN_PAGE, "Command PING not found"},
        {"Plugin:echo|say", "main", OWN_PAGE, "Command Plugin:echo|say not found"},
        {"boom", "main", OWN_PAGE, "command boom failed: exploded"},
        {"count", "main", OWN_PAGE, "invalid args `n` for command `count`: missing required key"},
    };
    for (const auto& c : cases) {
        // Every case sends empty arguments, which is why "count" fails on the missing `n`.
        auto answer = call(c.cmd, Json::object(), c.window, c.url);
        ASSERT_TRUE(answer) << c.cmd;
        EXPECT_FALSE(answer->ok) << c.cmd;
        EXPECT_EQ(answer->text, c.message) << c.cmd;
    }
    // A float where an integer is wanted is a type error that names the value; 2.5 is not rounded
    // to 2.
    auto wrong_type = call("count", {{"n", 2.5}});
    ASSERT_TRUE(wrong_type);
    EXPECT_EQ(
        wrong_type->text,
        "invalid args `n` for command `count`: invalid type: floating point `2.5`, expected i64");
}

TEST_F(Bridge, AWrongKeyIsDroppedWithOneLineThatNamesNoKey) {
    std::string key = backend->bridge_key();
    // Only the key's length is pinned; the test checks below that the key never shows up in the
    // log.
    ASSERT_EQ(key.size(), 48u);
    // Every body fails the key check: a wrong key, no key, not JSON, not an object, a non-string
    // key, the key plus one character, a duplicate whose later value is wrong, a byte-order mark
    // in front, and the key minus its first character in broken JSON.
    for (std::string body :
         {std::string(R"({"key":"guess","cmd":"ping","args":{}})"),
          std::string(R"({"cmd":"ping"})"), std::string("not json"), std::string("[1,2]"),
          std::string(R"({"key":5,"cmd":"ping"})"),
          std::string(R"({"key":")") + key + R"(x","cmd":"ping"})",
          // Of a repeated name the later member counts, here a wrong key.
          std::string(R"({"key":")") + key + R"(","key":"x","cmd":"ping"})",
          "\xEF\xBB\xBF" + std::string(R"({"key":")") + key + R"(","cmd":"ping"})",
          std::string(R"({"key":")") + key.substr(1) + R"(","cmd":[)"}) {
        // stderr is captured per body so each body's log line is checked on its own.
        testing::internal::CaptureStderr();
        // The short wait suffices because no answer is expected; a drop gives an empty optional.
        auto answer =
            backend->send_page_message("main", OWN_PAGE, body, std::chrono::milliseconds(200));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(answer) << body;
        EXPECT_EQ(err, "IPC request dropped: the bridge key did not match\n") << body;
        // The single log line names no key, so the real key never reaches stderr.
        EXPECT_EQ(err.find(key), std::string::npos);
    }
}

// Once the key matches, a badly shaped request is answered to the page instead of dropped.
TEST_F(Bridge, MalformedRequestsWithTheKeyAreAnswered) {
    std::string key = backend->bridge_key();
    struct Case {
        std::string body, message;
    } cases[] = {
        {R"({"key":")" + key + R"(","cmd":5})", "invalid IPC request: `cmd` must be a string"},
        {R"({"key":")" + key + R"(","cmd":"ping","args":[1]})",
         "invalid IPC request: `args` must be an object"},
    };
    for (const auto& c : cases) {
        auto answer = backend->send_page_message("main", OWN_PAGE, c.body);
        ASSERT_TRUE(answer) << c.body;
        EXPECT_EQ(answer->text, c.message);
    }
    // Bodies with the key that are no request: answered, not dropped.
    const std::string keyed = R"({"key":")" + key + R"(","cmd":"ping","args":)";
    // `keyed` leaves args open. The bodies are 100 nested arrays with no closing brace for the
    // request, an unterminated object, and a string of length 5 that keeps an embedded NUL after
    // "{}}".
    for (const std::string& body : {keyed + std::string(100, '[') + std::string(100, ']') + "}",
                                    keyed + "{", keyed + std::string("{}}\0x", 5)}) {
        testing::internal::CaptureStderr();
        auto answer = backend->send_page_message("main", OWN_PAGE, body);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answer) << body;
        EXPECT_FALSE(answer->ok) << body;
        EXPECT_TRUE(answer->text.starts_with("invalid IPC request: ")) << answer->text;
        EXPECT_EQ(answer->text.find(key), std::string::npos) << answer->text;
        // These refusals are answered only to the page; nothing is logged.
        EXPECT_EQ(err, "");
    }
    // A null args member is taken as no arguments, so ping still answers ok.
    auto null_args = backend->send_page_message(
        "main", OWN_PAGE, R"({"key":")" + key + R"(","cmd":"ping","args":null})");
    ASSERT_TRUE(null_args);
    EXPECT_TRUE(null_args->ok);
}

// Whatever JSON.stringify can write reaches the command: half an emoji (a lone surrogate
// escape) comes back as it was sent, of a repeated name the later member counts, and argument
// values nest as deep as the program's limit. Deeper ones get the command's own message.
TEST_F(Bridge, RequestsAsThePageWritesThemAreTaken) {
    const std::string key = backend->bridge_key();
    // Builds the body by hand rather than with request_body, so duplicate names and escapes reach
    // the bridge exactly as written.
    auto send = [&](const std::string& cmd, const std::string& args, const char* url = OWN_PAGE) {
        return backend->send_page_message(
            "main", url, R"({"key":")" + key + R"(","cmd":")" + cmd + R"(","args":)" + args + "}",
            std::chrono::milliseconds(2000));
    };
    // nested(n) is an array n levels deep: nested(2) is "[[]]".
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    struct Case {
        // Duplicate names keep the later value, so count reads 41 and answers 42. The extra "["
        // ... "]" around nested(MAX_DEPTH) puts it one level past the limit. shout refuses a lone
        // surrogate as invalid UTF-8 but decodes a full pair into UTF-8 bytes.
        std::string cmd, args;
        bool ok;
        std::string answer;
    } cases[] = {
        {"plugin:echo|say", R"({"text":"cut \ud83d","low":"\ude00x"})", true,
         R"({"low":"\ude00x","text":"cut \ud83d"})"},
        {"plugin:echo|say", R"({"\ud83d":[{"\ude00":1}]})", true, R"({"\ud83d":[{"\ude00":1}]})"},
        {"plugin:echo|say", R"({"a":1,"b":{"c":1,"c":2},"a":3})", true, R"({"a":3,"b":{"c":2}})"},
        {"count", R"({"n":1,"n":41})", true, "42"},
        {"plugin:echo|say", R"({"deep":)" + nested(fw::json::MAX_DEPTH) + "}", true,
         R"({"deep":)" + nested(fw::json::MAX_DEPTH) + "}"},
        {"plugin:echo|say", R"({"a":1,"deep":[)" + nested(fw::json::MAX_DEPTH) + "]}", false,
         "invalid args `deep` for command `say`: nesting deeper than 128 levels"},
        {"count", R"({"n":1,"z":)" + nested(100000) + "}", false,
         "invalid args `z` for command `count`: nesting deeper than 128 levels"},
        {"shout", R"({"text":"cut \ud83d"})", false,
         "invalid args `text` for command `shout`: not valid UTF-8"},
        {"shout", R"({"text":"whole \ud83d\ude00"})", true, "\"whole \xF0\x9F\x98\x80!\""},
    };
    for (const auto& c : cases) {
        auto answer = send(c.cmd, c.args);
        // Only the first 200 characters go into the message, since the deep cases are up to 200000
        // characters long.
        ASSERT_TRUE(answer) << c.args.substr(0, 200);
        EXPECT_EQ(answer->ok, c.ok) << c.args.substr(0, 200);
        EXPECT_EQ(answer->text, c.answer);
    }
    // The gate still speaks first for a command it does not admit.
    auto refused = send("count", R"({"n":)" + nested(300) + "}", "https://evil.example/");
    // The foreign origin is refused before the 300-deep arguments are read, so the reply is the
    // ACL text, not a depth error.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "Command count not allowed by ACL");
}

// A request in the bridge script's own order of members, and in any other, is taken alike.
TEST_F(Bridge, TheScriptsOwnOrderAndAnyOtherGetTheSameAnswer) {
    // The key is kept as a finished JSON member so each body can put it first or last.
    const std::string key = R"("key":")" + backend->bridge_key() + "\"";
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    struct Case {
        std::string cmd;  // as JSON
        std::string args; // as JSON; empty: no member
        std::string answer;
    } cases[] = {
        {R"("ping")", "{}", "\"pong\""},
        {R"("pi\u006eg")", "{}", "\"pong\""},
        {R"("ping")", "null", "\"pong\""},
        {R"("ping")", "", "\"pong\""},
        {R"("ping")", "[1]", "invalid IPC request: `args` must be an object"},
        {R"("count")", R"({"n":41, "n" : 1})", "2"},
        {R"("plugin:echo|say")", R"({"a":"\u00e9\ud83d"})", R"({"a":"é\ud83d"})"},
        {R"("plugin:echo|say")", R"({"deep":[)" + nested(fw::json::MAX_DEPTH) + "]}",
         "invalid args `deep` for command `say`: nesting deeper than 128 levels"},
        {R"("pong")", "{}", "Command pong not found"},
        {"\"caf\xC3\xA9\"", "{}", "Command caf\xC3\xA9 not found"},
        {R"("tab\there")", "{}", "Command tab\there not found"},
    };
    for (const auto& c : cases) {
        // An empty args text means the body carries no args member at all, which is answered like
        // an empty object.
        const std::string args = c.args.empty() ? "" : R"(,"args":)" + c.args;
        const std::string reversed = c.args.empty() ? "" : R"("args":)" + c.args + ",";
        // Three bodies per case: key first, key last with args leading, and spaces around
        // separators. All three must get the same answer.
        for (const std::string& body : {"{" + key + R"(,"cmd":)" + c.cmd + args + "}",
                                        "{" + reversed + R"("cmd":)" + c.cmd + "," + key + "}",
                                        "{ " + key + R"(, "cmd": )" + c.cmd + args + " }"}) {
            auto answer = backend->send_page_message("main", OWN_PAGE, body);
            ASSERT_TRUE(answer) << body.substr(0, 200);
            EXPECT_EQ(answer->text, c.answer) << body.substr(0, 200);
        }
    }
}

TEST_F(Bridge, EventsReachListenersUntilThePageReloads) {
    // listen answers with the handler number. That number is both the dispatch target and the "id"
    // in the delivered payload.
    auto listened = call("plugin:event|listen", {{"event", "orvane://open"}, {"handler", 7}});
    ASSERT_TRUE(listened && listened->ok);
    EXPECT_EQ(listened->text, "7");
    auto& main = backend->windows.at("main");
    // Cleared so the counts below cover only deliveries from the emits.
    main.evals.clear();

    ASSERT_TRUE(app->handle().emit("orvane://open", Json{{"path", "/inbox"}}));
    // No one listens to this event, so it adds no eval.
    ASSERT_TRUE(app->handle().emit("orvane://other", Json{{"path", "/x"}}));
    ASSERT_EQ(main.evals.size(), 1u);
    EXPECT_EQ(
        main.evals[0],
        R"({window.__ORVANE_IPC_DISPATCH__(7,{"event":"orvane://open","id":7,"payload":{"path":"/inbox"}});}void 0)");

    // From another thread the delivery is queued for the main thread.
    std::thread([handle = app->handle()] {
        (void)handle.emit_raw("orvane://open", "null");
    }).join();
    // An emit from another thread is only queued, and pump() runs the main-thread queue that
    // delivers it.
    backend->pump();
    EXPECT_EQ(main.evals.size(), 2u);

    // The page emits to itself through the event group.
    auto emitted =
        call("plugin:event|emit", {{"event", "orvane://open"}, {"payload", {{"path", "/p"}}}});
    // An event the page emits reaches its own listener as a third eval.
    ASSERT_TRUE(emitted && emitted->ok);
    EXPECT_EQ(main.evals.size(), 3u);

    // A load that starts but never replaces the page (a download, say) keeps its listeners.
    backend->fire_page_load("main", OWN_PAGE, fw::PageLoadStage::Started);
    // A Started load alone keeps the listeners, so this emit is still delivered.
    ASSERT_TRUE(app->handle().emit("orvane://open", Json{{"path", "/inbox"}}));
    EXPECT_EQ(main.evals.size(), 4u);
    // The page that replaces it starts without them.
    backend->fire_page_commit("main");
    // After the commit the old listener is gone; the emit succeeds but adds no eval.
    ASSERT_TRUE(app->handle().emit("orvane://open", Json{{"path", "/inbox"}}));
    EXPECT_EQ(main.evals.size(), 4u);

    auto again = call("plugin:event|listen", {{"event", "orvane://open"}, {"handler", 8}});
    ASSERT_TRUE(again && again->ok);
    // Unlistening uses the number listen was given, so after this nothing listens and the count
    // stays at 4.
    auto gone = call("plugin:event|unlisten", {{"event", "orvane://open"}, {"eventId", 8}});
    ASSERT_TRUE(gone && gone->ok);
    ASSERT_TRUE(app->handle().emit("orvane://open", Json{{"path", "/inbox"}}));
    EXPECT_EQ(main.evals.size(), 4u);
}

TEST_F(Bridge, AHeldEventWaitsForThePagesFirstListenerAndIsDeliveredOnce) {
    auto& main = backend->windows.at("main");
    main.evals.clear();
    // Nobody listens yet: the newest payload of each event is kept.
    ASSERT_TRUE(app->handle().emit_or_hold("main", "orvane://open", Json{{"path", "/old"}}));
    // emit_or_hold reports success while holding; this payload replaces "/old" for the same event.
    ASSERT_TRUE(app->handle().emit_or_hold("main", "orvane://open", Json{{"path", "/inbox"}}));
    ASSERT_TRUE(app->handle().emit_or_hold("main", "orvane://signed-in", Json{{"to", "/"}}));
    EXPECT_TRUE(main.evals.empty());

    // A listener of another event takes nothing; the first one of the event takes the newest.
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "orvane://other"}, {"handler", 1}}));
    // Holding only, nothing is evaluated, and a listener for another event releases none of them.
    EXPECT_TRUE(main.evals.empty());
    auto listened = call("plugin:event|listen", {{"event", "orvane://open"}, {"handler", 2}});
    ASSERT_TRUE(listened && listened->ok);
    // Only the newest held payload, "/inbox", goes out; "/old" is never delivered.
    ASSERT_EQ(main.evals.size(), 1u);
    EXPECT_EQ(
        main.evals[0],
        R"({window.__ORVANE_IPC_DISPATCH__(2,{"event":"orvane://open","id":2,"payload":{"path":"/inbox"}});}void 0)");

    // Delivered once: a reloaded page that listens again hears nothing of it.
    backend->fire_page_commit("main");
    // The held event was consumed by the first listener, so listening again after the reload adds
    // nothing.
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "orvane://open"}, {"handler", 3}}));
    EXPECT_EQ(main.evals.size(), 1u);
    // Once the page listens, the event goes out at once like any other.
    ASSERT_TRUE(app->handle().emit_or_hold("main", "orvane://open", Json{{"path", "/now"}}));
    // With a listener present, emit_or_hold delivers at once.
    EXPECT_EQ(main.evals.size(), 2u);
    // The other held event still waits for its own listener.
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "orvane://signed-in"}, {"handler", 4}}));
    // The "signed-in" payload was held apart and comes out only when its own listener arrives.
    ASSERT_EQ(main.evals.size(), 3u);
    EXPECT_NE(main.evals[2].find(R"("payload":{"to":"/"})"), std::string::npos) << main.evals[2];
}

TEST_F(Bridge, TheBridgeScriptHoldsTheKeyInAClosure) {
    const std::string& script = backend->bridge_script;
    // The key is written into the script as a const. The frozen object exposes only invoke, listen
    // and unlisten, and requests are posted through the WebKit message handler.
    EXPECT_NE(script.find("const key = \"" + backend->bridge_key() + "\""), std::string::npos);
    EXPECT_NE(script.find("Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten })"),
              std::string::npos);
    EXPECT_NE(script.find("window.webkit.messageHandlers.orvane"), std::string::npos);
}

TEST(Build, TheContextsWindowIconIsEveryWindowsDefaultInPlace) {
    // A 2×2 RGBA image is 16 bytes; only the first pixel is given, and the rest are zero. It is
    // static because the build keeps a view on this storage.
    static const std::array<std::uint8_t, 2 * 2 * 4> pixels{255, 0, 0, 255};
    fw::AppContext context;
    context.window_icon = fw::RawImage{pixels, 2, 2};
    auto backend = std::make_shared<fw::testing::TestingBackend>();
    auto app = fw::Builder().build(std::move(context), backend);
    ASSERT_TRUE(app.has_value()) << app.error();
    // Equal pointers show the backend got a view on the program's bytes, not a copy.
    EXPECT_EQ(backend->default_icon.rgba.data(), pixels.data()); // the program's data, not a copy
    EXPECT_EQ(backend->default_icon.rgba.size(), pixels.size());
    EXPECT_EQ(backend->default_icon.width, 2u);
    EXPECT_EQ(backend->default_icon.height, 2u);
}

// What holds a handle on the application (a window's callbacks, managed state, a hook, a task
// waiting on the runtime, a plugin) is let go when the application ends, built or failed: no
// cycle keeps it alive.
TEST(Lifetime, TheApplicationGoesWithItsAppEvenWhenItsPartsHoldHandles) {
    // Managed state that holds a handle, so the state points back at the application.
    struct Holder {
        fw::AppHandle app;
    };
    // Creates every kind of holder: a window callback that captures the handle, a managed Holder,
    // and a timer an hour away that captures it. Each one would form a cycle if handles kept the
    // core alive.
    auto hold_handles = [](fw::AppHandle app) -> std::expected<void, std::string> {
        fw::WindowConfig window;
        window.label = "main";
        window.on_navigation = [app](const std::string&) { return app.on_main_thread(); };
        if (auto made = app.create_window(std::move(window)); !made)
            return std::unexpected(made.error());
        app.manage(std::make_shared<Holder>(Holder{app}));
        app.runtime().after(std::chrono::hours(1), [app] { (void)app.on_main_thread(); });
        return {};
    };
    auto backend = std::make_shared<fw::testing::TestingBackend>();
    // Weak pointers watch the core without keeping it alive.
    std::weak_ptr<fw::AppCore> ran, failed;
    {
        fw::Builder builder;
        builder.setup(hold_handles);
        builder.plugin(fw::Plugin{"keeper", {}, [](fw::Invoke&) { return false; }});
        auto app = builder.build(fw::AppContext{}, backend);
        ASSERT_TRUE(app.has_value()) << app.error();
        // The run callback also captures a handle that lives as long as the App.
        app->run([kept = app->handle()](fw::AppHandle, fw::RunEvent&) {}, {"test"});
        ran = app->handle().core();
        ASSERT_TRUE(backend->windows.contains("main"));
    }
    // Once the App leaves scope, the core is gone despite every handle captured above.
    EXPECT_TRUE(ran.expired());
    // The backend's copy of the window config had its navigation callback cleared, releasing the
    // captured handle.
    EXPECT_FALSE(backend->windows.at("main").config.on_navigation) << "the callbacks went";

    fw::Builder failing;
    failing.plugin(fw::Plugin{"first",
                              [&](fw::AppHandle app) -> std::expected<void, std::string> {
                                  // The core is recorded before "second" fails the build, so the
                                  // check below covers a build that never finished.
                                  failed = app.core();
                                  return hold_handles(app);
                              },
                              {}});
    failing.plugin(fw::Plugin{"second",
                              [](fw::AppHandle) -> std::expected<void, std::string> {
                                  return std::unexpected("no thread");
                              },
                              {}});
    auto refused = failing.build(fw::AppContext{}, std::make_shared<fw::testing::TestingBackend>());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(failed.expired());
}

TEST(BuildFailures, SetupFailureEndsTheProgram) {
    // EXPECT_EXIT runs the block in a child process. The setup failure inside run() makes it exit
    // with code 101 and that line on stderr.
    EXPECT_EXIT(
        {
            auto backend = std::make_shared<fw::testing::TestingBackend>();
            fw::Builder builder;
            builder.setup([](fw::AppHandle) -> std::expected<void, std::string> {
                return std::unexpected("no window");
            });
            auto app = builder.build(fw::AppContext{}, backend);
            app->run([](fw::AppHandle, fw::RunEvent&) {}, {"test"});
        },
        ::testing::ExitedWithCode(101), "Failed to setup app: no window");
}

TEST(BuildFailures, AMenuHookOrPluginFailureFailsTheBuild) {
    auto backend = std::make_shared<fw::testing::TestingBackend>();
    fw::Builder failing_menu;
    // Unlike a setup failure, a menu hook failure comes back from build() as the error text, with
    // no exit.
    failing_menu.menu([](fw::AppHandle) -> std::expected<fw::Menu, std::string> {
        return std::unexpected("bad icon");
    });
    auto first = failing_menu.build(fw::AppContext{}, backend);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "bad icon");

    fw::Builder failing_plugin;
    failing_plugin.plugin(fw::Plugin{"p",
                                     [](fw::AppHandle) -> std::expected<void, std::string> {
                                         return std::unexpected("no thread");
                                     },
                                     {}});
    auto second =
        failing_plugin.build(fw::AppContext{}, std::make_shared<fw::testing::TestingBackend>());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "no thread");
}

} // namespace
