// Fuzz target: page messages through the command bridge and the access gate (headless backend,
// the program's access table, the framework's own commands and two probes). Input: one byte of
// settings (bit 0: the body opens with this launch's key, then the rest of the input follows
// it; bits 1-2: the sending page; bit 3: the window; bit 4: the sending page is the input's
// text up to its first line feed instead), then the body. No handler runs unless the body's
// key is this launch's key, no command whose arguments nest too deep runs, and a keyed message
// is answered exactly once while any other is dropped unanswered. The gate refuses exactly the
// commands that the table and the rule for plain commands do not admit from that window and
// page, so a remote page or another window runs none of the program's commands. The bridge
// script's own shape, read where its parts stand, gives the request the whole read gives.
#include "bridge_read.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <framework/app.hpp>
#include <framework/json.hpp>
#include <framework/testing_backend.hpp>
#include <framework/url.hpp>
#include <orvane_chat/app.hpp>

namespace {

using namespace fw;

struct Bridge {
    std::shared_ptr<TestingBackend> backend = std::make_shared<TestingBackend>();
    std::unique_ptr<App> app;
    std::string key;
    CommandAccess access; // a copy of the application's table
    int runs = 0;         // commands that reached a probe
};

Bridge& shared_bridge() {
    static Bridge* made = [] {
        auto* bridge = new Bridge;
        AppContext context;
        context.config.identifier = "org.example.fuzz";
        context.package.name = "Fuzz";
        context.package.version = *parse_semver("1.2.3");
        context.assets = std::make_unique<EmptyAssets>();
        context.access = orvane_chat::access_table();
        const CommandGrant grant{{"main"}, {}, OriginKind::OwnContent};
        for (const char* command :
             {"plugin:probe|run", "plugin:event|listen", "plugin:event|unlisten",
              "plugin:event|emit", "plugin:event|emit_to", "plugin:app|version", "plugin:app|name",
              "plugin:app|identifier", "plugin:path|join",
              "plugin:notification|is_permission_granted", "plugin:window|show"})
            context.access.add(command, grant);
        // The one grant for remote pages, which the program's table never holds.
        context.access.add("plugin:probe|remote", CommandGrant{{"main"}, {}, OriginKind::Remote});
        context.access.allow_app_commands_from("main");
        bridge->access = context.access;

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
    auto message = json::parse(body, {.reject_repeated_members = false,
                                      .max_depth = json::MAX_DEPTH + 2,
                                      .mark_too_deep = true});
    if (!message || !message->is_object())
        return false;
    auto args = message->find("args");
    return args != message->end() && json::holds_too_deep(*args);
}

// The program's own content: its scheme and host, on no other port.
bool own_page(std::string_view page) {
    auto url = Url::parse(page);
    return url && url->scheme() == "app" && url->host() == "localhost" && !url->port();
}

// Whether the gate should let `name` through from `window` on a page of that kind, read from
// the table's entries (whose patterns are plain labels) and the rule for plain commands.
bool admitted(const CommandAccess& access, const std::string& name, std::string_view window,
              bool own) {
    const auto kind = own ? OriginKind::OwnContent : OriginKind::Remote;
    if (!name.starts_with("plugin:"))
        return own && window == "main";
    const auto entry = access.entries().find(name);
    if (entry == access.entries().end())
        return false;
    for (const auto& grant : entry->second)
        if (grant.origin == kind &&
            std::ranges::find(grant.window_patterns, window) != grant.window_patterns.end())
            return true;
    return false;
}

// The command name of a keyed body that reaches the gate: a JSON object whose `cmd` is a text
// and whose `args` is absent, null or an object.
std::optional<std::string> gated_name(std::string_view body) {
    auto message = json::parse(body, {.reject_repeated_members = false,
                                      .max_depth = json::MAX_DEPTH + 2,
                                      .mark_too_deep = true});
    if (!message || !message->is_object())
        return std::nullopt;
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string())
        return std::nullopt;
    auto args = message->find("args");
    if (args != message->end() && !args->is_null() && !args->is_object())
        return std::nullopt;
    return cmd->get<std::string>();
}

// The same JSON value, where a part passed over as too deep equals only another such part.
bool same(const Json& a, const Json& b) {
    if (a.type() != b.type())
        return false;
    if (a.is_discarded())
        return true;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other)
            if (it.key() != other.key() || !same(*it, *other))
                return false;
        return true;
    }
    if (a.is_array())
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
    return a == b;
}

// The read where the parts stand takes a body only as the whole read takes it.
void check_reads_agree(std::string_view body, const std::string& key) {
    const auto fast = fw::bridge::read_as_scripted(body, key);
    if (!fast)
        return;
    const auto whole = fw::bridge::read_whole(body, key);
    FUZZ_CHECK(whole.has_value() && whole->has_value());
    FUZZ_CHECK((*whole)->name == fast->name);
    FUZZ_CHECK(same((*whole)->args, fast->args));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    Bridge& state = shared_bridge();
    const std::uint8_t settings = data[0];
    auto rest = fuzz::text_of(data + 1, size - 1);
    std::string page_text;
    if (settings & 16) {
        const auto parts = fuzz::split(rest, '\n', 2);
        page_text = parts[0];
        rest = parts.size() > 1 ? parts[1] : std::string_view();
    }
    const std::string body =
        (settings & 1) ? R"({"key":")" + state.key + '"' + std::string(rest) : std::string(rest);
    static constexpr const char* PAGES[] = {"app://localhost/index.html",
                                            "https://chat.orvane.com/", "https://evil.example/",
                                            "app://localhost.evil.example/"};
    const std::string page = (settings & 16) ? page_text : PAGES[(settings >> 1) & 3];
    const std::string window = (settings & 8) ? "other" : "main";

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

    if (auto name = has_key ? gated_name(body) : std::nullopt) {
        const bool own = own_page(page);
        const bool admits = admitted(state.access, *name, window, own);
        const bool refused =
            answer && !answer->ok && answer->text == "Command " + *name + " not allowed by ACL";
        FUZZ_CHECK(refused == !admits);
        FUZZ_CHECK(admits || !ran);
        // Only the probe's remote grant lets a remote page through, and nothing another window.
        FUZZ_CHECK(!admits || (own && window == "main") || *name == "plugin:probe|remote");
    } else {
        FUZZ_CHECK(!ran);
    }
    check_reads_agree(body, state.key);

    // Each input starts from fresh pages: what the last one recorded or registered is dropped.
    for (auto& [label, recorded] : state.backend->windows) {
        recorded.evals.clear();
        recorded.operations.clear();
        state.backend->fire_page_commit(label);
    }
    state.backend->pump();
    return 0;
}
