// The command table (reads in order, managed state, answers, the exception firewall) and the
// responder that rejects when its last copy goes unanswered, alone and through the bridge.
#include <framework/core/app.hpp>
#include <framework/core/args.hpp>
#include <framework/testing/testing_backend.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using fw::Json;

// The page URL the grants below treat as the application's own content.
constexpr const char* OWN_PAGE = "app://localhost/index.html";

// Managed state shared by reference with the "add" command, which adds to it.
struct Counter {
    int value = 0;
};

// Collects every answer a responder gives.
struct Answers {
    // Every answer sent through a responder from responder(); the Answers must outlive those
    // responders, whose sink captures this.
    std::vector<fw::Answer> got;
    // The command name is what a "gave no answer" rejection quotes.
    fw::Responder responder(std::string command = {}) {
        return fw::Responder([this](fw::Answer answer) { got.push_back(std::move(answer)); },
                             std::move(command));
    }
};

// A built application on the headless backend with one managed Counter and a main window.
class CommandTable : public ::testing::Test {
  protected:
    // The application wraps one command table with a managed Counter; only plugin:quiet|drop is
    // granted, and app commands are admitted from "main".
    void SetUp() override {
        backend = std::make_shared<fw::testing::TestingBackend>();
        fw::AppContext context;
        context.config.identifier = "org.example.commands";
        context.assets = std::make_unique<fw::EmptyAssets>();
        fw::CommandGrant grant{{"main"}, {}, fw::OriginKind::OwnContent};
        context.access.add("plugin:quiet|drop", grant);
        context.access.allow_app_commands_from("main");
        fw::Builder builder;
        builder.manage(counter);
        // The same table serves as the "quiet" plugin and as the app handler.
        builder.plugin(fw::Plugin{"quiet", {}, table});
        builder.invoke_handler(table);
        builder.setup([](fw::AppHandle handle) -> std::expected<void, std::string> {
            fw::WindowConfig main;
            main.label = "main";
            auto made = handle.create_window(main);
            if (!made)
                return std::unexpected(made.error());
            return {};
        });
        auto built = builder.build(std::move(context), backend);
        ASSERT_TRUE(built) << built.error();
        app = std::make_unique<fw::App>(std::move(*built));
        app->run([](fw::AppHandle, fw::RunEvent&) {}, {"test"});
    }

    // Serves one command straight through the table; every answer it gave.
    std::vector<fw::Answer> serve(const std::string& name, Json args, bool with_app = true) {
        // The inner scope destroys the invoke before returning, so a responder left unanswered has
        // already recorded its rejection in `got`.
        Answers answers;
        {
            // A default AppHandle has no managed state, which causes the "state not managed"
            // answer.
            fw::Invoke invoke{
                name,   std::move(args),         "main",
                "main", answers.responder(name), with_app ? app->handle() : fw::AppHandle()};
            // The table claims each of its own names.
            EXPECT_TRUE(table(invoke)) << name;
        }
        return answers.got;
    }

    std::optional<fw::Answer> call(const std::string& cmd, const Json& args = Json::object()) {
        return backend->send_page_message("main", OWN_PAGE, backend->request_body(cmd, args),
                                          std::chrono::milliseconds(2000));
    }

    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
    int handled = 0;
    // Reads run in declared order, and the first that fails answers alone. Commands taking
    // arg::responder answer through it rather than returning a Reply, and RawJson text is sent as
    // written.
    const fw::CommandTable table{
        fw::command("add", fw::arg::state<Counter>("counter"), fw::arg::text("label"),
                    fw::arg::integer("by"),
                    [this](Counter& count, std::string label, std::int64_t by) -> fw::Reply {
                        ++handled;
                        // The value grows by `by`, so adding 2 to a fresh counter answers value 2.
                        count.value += static_cast<int>(by);
                        return Json{{"label", std::move(label)}, {"value", count.value}};
                    }),
        fw::command(
            "raw",
            [](/* nothing read */) -> fw::Reply { return fw::RawJson{R"({"b":1, "a":[2]})"}; }),
        fw::command("refuse", []() -> fw::Reply { return std::unexpected("not today"); }),
        fw::command("throw", []() -> fw::Reply { throw std::runtime_error("exploded"); }),
        fw::command("throw_other", []() -> fw::Reply { throw 7; }),
        fw::command("answer_then_throw", fw::arg::responder,
                    [](fw::Responder answer) {
                        answer.resolve("first");
                        // This throw follows an answer, so it must not add a second one.
                        throw std::logic_error("too late");
                    }),
        fw::command("drop", fw::arg::responder, [](fw::Responder) {}),
        fw::command(
            "drop_later", fw::arg::responder,
            [](fw::Responder answer) { std::thread([kept = std::move(answer)] {}).detach(); }),
        fw::command("answer_later", fw::arg::responder,
                    [](fw::Responder answer) {
                        // The thread's copy keeps the call open until it resolves.
                        std::thread([answer] { answer.resolve_raw("[1]"); }).detach();
                    }),
    };
    std::shared_ptr<fw::testing::TestingBackend> backend;
    std::unique_ptr<fw::App> app;
};

// Bad reads are answered without running the handler, checked by `handled` and the counter staying
// 0.
TEST_F(CommandTable, TheFirstFailingReadInOrderAnswersAndTheHandlerDoesNotRun) {
    struct Case {
        Json args;
        bool with_app;
        std::string text;
    } cases[] = {
        // No managed state: its message comes first, even before bad page arguments.
        {{{"label", 3}}, false, "state not managed for field `counter` on command `add`"},
        {Json::object(), true, "invalid args `label` for command `add`: missing required key"},
        {{{"label", 3}, {"by", "x"}},
         true,
         "invalid args `label` for command `add`: invalid type: integer `3`, expected a string"},
        {{{"label", "a"}, {"by", 1.5}},
         true,
         "invalid args `by` for command `add`: invalid type: floating point `1.5`, expected i64"},
    };
    // Each failing read gives exactly one rejection.
    for (const auto& c : cases) {
        auto answers = serve("add", c.args, c.with_app);
        ASSERT_EQ(answers.size(), 1u) << c.text;
        EXPECT_FALSE(answers[0].ok);
        EXPECT_EQ(answers[0].text, c.text);
    }
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(counter->value, 0);

    // Keys that no read asks for, such as "ignored", are not an error.
    auto answers = serve("add", {{"label", "a"}, {"by", 2}, {"ignored", true}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].text, R"({"label":"a","value":2})");
    EXPECT_EQ(counter->value, 2);
}

TEST_F(CommandTable, AnswersJsonRawTextOrTheErrorAndServesOnlyItsNames) {
    struct Case {
        std::string name;
        bool ok;
        std::string text;
    } cases[] = {
        {"raw", true, R"({"b":1, "a":[2]})"},
        {"refuse", false, "not today"},
    };
    for (const auto& c : cases) {
        auto answers = serve(c.name, Json::object());
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].ok, c.ok) << c.name;
        EXPECT_EQ(answers[0].text, c.text) << c.name;
    }
    // Names match exactly; a plugin-prefixed name is not in the table.
    for (const char* other : {"", "Add", "add ", "plugin:quiet|add"}) {
        Answers answers;
        fw::Invoke invoke{other, Json::object(), "main", "main", answers.responder(), {}};
        EXPECT_FALSE(table(invoke)) << other;
        EXPECT_FALSE(table.contains(other)) << other;
    }
    EXPECT_TRUE(table.contains("add"));
    // names() lists commands in the order they were declared.
    EXPECT_EQ(table.names(), (std::vector<std::string_view>{"add", "raw", "refuse", "throw",
                                                            "throw_other", "answer_then_throw",
                                                            "drop", "drop_later", "answer_later"}));
}

TEST_F(CommandTable, AnExceptionLeavingAHandlerBecomesARejection) {
    struct Case {
        std::string name;
        bool ok;
        std::string text;
    } cases[] = {
        {"throw", false, "command throw failed: exploded"},
        {"throw_other", false, "command throw_other failed"},
        // Answered before it threw: the first answer stands, and nothing more is sent.
        {"answer_then_throw", true, "\"first\""},
    };
    for (const auto& c : cases) {
        // A non-standard exception gives the message without a reason. An answer given before a
        // throw stays the only one.
        auto answers = serve(c.name, Json::object());
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].ok, c.ok) << c.name;
        EXPECT_EQ(answers[0].text, c.text) << c.name;
    }
    // Through the bridge the page gets the same text; the program goes on serving.
    auto thrown = call("throw");
    // The bridge forwards the same rejection text.
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->text, "command throw failed: exploded");
    // The next call still works after the throw.
    auto raw = call("raw");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->text, R"({"b":1, "a":[2]})");
}

// Only the last copy of a responder to go, unanswered, sends the rejection.
TEST(Responder, TheLastCopyGoneUnansweredRejectsOnce) {
    Answers answers;
    {
        fw::Responder first = answers.responder("save");
        { fw::Responder copy = first; }
        // At this point the copy has gone but `first` still holds the call.
        EXPECT_TRUE(answers.got.empty()); // a copy is still alive
    }
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_FALSE(answers.got[0].ok);
    EXPECT_EQ(answers.got[0].text, "command save gave no answer");

    // Answered ones say nothing more when they go; a default one has no page to answer.
    Answers settled;
    {
        fw::Responder one = settled.responder("load");
        one.resolve(1);
        // Already resolved, so this reject is ignored.
        one.reject("second");
        fw::Responder none;
        // A default responder has no sink, so this reject reaches nothing and leaves answered()
        // false.
        none.reject("nowhere");
        EXPECT_FALSE(none.answered());
    }
    // Only the resolve was recorded; neither the later reject nor the destructor added anything.
    ASSERT_EQ(settled.got.size(), 1u);
    EXPECT_EQ(settled.got[0].text, "1");
}

// Through the bridge, a responder dropped in the handler or in a thread rejects the page's call,
// and a thread that answers resolves it.
TEST_F(CommandTable, APageCallWhoseResponderIsDroppedIsRejectedNotLeftWaiting) {
    struct Case {
        std::string cmd;
        bool ok;
        std::string text;
    } cases[] = {
        {"drop", false, "command drop gave no answer"},
        {"drop_later", false, "command drop_later gave no answer"},
        {"plugin:quiet|drop", false, "command plugin:quiet|drop gave no answer"},
        {"answer_later", true, "[1]"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.cmd);
        ASSERT_TRUE(answer) << c.cmd;
        EXPECT_EQ(answer->ok, c.ok) << c.cmd;
        EXPECT_EQ(answer->text, c.text) << c.cmd;
    }
}

} // namespace
