// Fuzz target: page messages through the command bridge and the access gate (headless backend,
// the framework's own commands and two probes). Input: one byte of settings (bit 0: the body
// opens with this launch's key, then the rest of the input follows it; bits 1-2: the sending
// page; bit 3: the window), then the body. No handler runs unless the body's key is this
// launch's key, no command whose arguments nest too deep runs, and a keyed message is answered
// exactly once while any other is dropped unanswered.
#include "fuzz_check.hpp"

#include <algorithm>
#include <framework/app.hpp>
#include <framework/json.hpp>
#include <framework/testing_backend.hpp>

namespace {

using namespace fw;

struct Bridge {
    std::shared_ptr<TestingBackend> backend = std::make_shared<TestingBackend>();
    std::unique_ptr<App> app;
    std::string key;
    int runs = 0; // commands that reached a probe
};

Bridge& bridge() {
    static Bridge* made = [] {
        auto* bridge = new Bridge;
        AppContext context;
        context.config.identifier = "org.example.fuzz";
        context.package.name = "Fuzz";
        context.package.version = *parse_semver("1.2.3");
        context.assets = std::make_unique<EmptyAssets>();
        const CommandGrant grant{{"main"}, {}, OriginKind::OwnContent};
        for (const char* command :
             {"plugin:probe|run", "plugin:event|listen", "plugin:event|unlisten",
              "plugin:event|emit", "plugin:event|emit_to", "plugin:app|version", "plugin:app|name",
              "plugin:app|identifier", "plugin:path|join",
              "plugin:notification|is_permission_granted", "plugin:window|show"})
            context.access.add(command, grant);
        context.access.add("plugin:probe|remote", CommandGrant{{"main"}, {}, OriginKind::Remote});
        context.access.allow_app_commands_from("main");

        Builder builder;
        builder.plugin(Plugin{"probe", {}, [bridge](Invoke& invoke) {
                                  ++bridge->runs;
                                  invoke.responder.resolve(invoke.args);
                                  return invoke.name == "run" || invoke.name == "remote";
                              }});
        builder.invoke_handler([bridge](Invoke& invoke) {
            ++bridge->runs;
            if (invoke.name == "throw")
                throw std::runtime_error("probe failed");
            if (invoke.name == "silent")
                return true; // answered by the responder's last copy
            invoke.responder.resolve(invoke.args);
            return true;
        });
        builder.setup([](AppHandle handle) -> std::expected<void, std::string> {
            for (const char* label : {"main", "other"}) {
                WindowConfig window;
                window.label = label;
                if (auto created = handle.create_window(window); !created)
                    return std::unexpected(created.error());
            }
            return {};
        });
        auto built = builder.build(std::move(context), bridge->backend);
        FUZZ_CHECK(built.has_value());
        bridge->app = std::make_unique<App>(std::move(*built));
        bridge->app->run([](AppHandle, RunEvent&) {}, {"fuzz"});
        bridge->key = bridge->backend->bridge_key();
        FUZZ_CHECK(bridge->key.size() >= 16);
        return bridge;
    }();
    return *made;
}

// Whether the body carries this launch's key, read without the bridge's code: the key member
// of the JSON object, or (for a body that is no JSON) the opening the bridge script writes.
bool keyed(std::string_view body, const std::string& key) {
    auto message = json::parse(body, {.reject_repeated_members = false,
                                      .max_depth = json::MAX_DEPTH + 2,
                                      .mark_too_deep = true});
    if (!message)
        return body.starts_with(R"({"key":")" + key + '"');
    if (!message->is_object())
        return false;
    auto found = message->find("key");
    return found != message->end() && found->is_string() && *found == key;
}

// Whether an argument of the command is nested deeper than a command may read.
bool too_deep(std::string_view body) {
    auto message = json::parse_marked(body, {.reject_repeated_members = false,
                                             .max_depth = json::MAX_DEPTH + 2,
                                             .mark_too_deep = true});
    if (!message || !message->value.is_object())
        return false;
    return std::ranges::any_of(message->too_deep, [](const Json::json_pointer& at) {
        return at.to_string().starts_with("/args/");
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    Bridge& state = bridge();
    const std::uint8_t settings = data[0];
    const auto rest = fuzz::text_of(data + 1, size - 1);
    const std::string body =
        (settings & 1) ? R"({"key":")" + state.key + '"' + std::string(rest) : std::string(rest);
    static constexpr const char* PAGES[] = {"app://localhost/index.html",
                                            "https://chat.orvane.com/", "https://evil.example/",
                                            "app://localhost.evil.example/"};
    const char* page = PAGES[(settings >> 1) & 3];
    const char* window = (settings & 8) ? "other" : "main";

    const int runs_before = state.runs;
    auto answer =
        state.backend->send_page_message(window, page, body, std::chrono::milliseconds(0));
    state.backend->pump();
    const bool ran = state.runs != runs_before;

    const bool has_key = keyed(body, state.key);
    if (ran) {
        FUZZ_CHECK(has_key);
        FUZZ_CHECK(!too_deep(body));
    }
    FUZZ_CHECK(answer.has_value() == has_key);

    // Each input starts from fresh pages: what the last one recorded or registered is dropped.
    for (auto& [label, recorded] : state.backend->windows) {
        recorded.evals.clear();
        recorded.operations.clear();
        state.backend->fire_page_commit(label);
    }
    state.backend->pump();
    return 0;
}
