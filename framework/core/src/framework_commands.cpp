// The framework's own command groups that the page may reach: events, application and window
// queries and path operations. Groups without served commands still exist, so a granted name
// they do not serve answers "not found".
#include "app_core.hpp"

#include <framework/core/args.hpp>

#include <filesystem>

namespace fw {
namespace {

namespace fs = std::filesystem;

// The application core the command groups work on; while it lives, so does the reader's lock.
struct CoreReader {
    std::weak_ptr<AppCore> core;
    // The shared pointer returned here keeps the core alive for the command's run; the Invoke
    // argument is not used.
    std::expected<std::shared_ptr<AppCore>, std::string> read(Invoke&) const {
        if (auto alive = core.lock())
            return alive;
        return std::unexpected(std::string("the application has ended"));
    }
    // Turns the held pointer into the AppCore reference the command handlers take.
    static AppCore& pass(std::shared_ptr<AppCore>& alive) { return *alive; }
};

// The window the command came from.
constexpr struct CallerWindowReader {
    std::expected<Window, std::string> read(Invoke& invoke) const {
        // The window is looked up by the invocation's window_label.
        if (auto window = invoke.app.window(invoke.window_label))
            return *std::move(window);
        return std::unexpected(std::string("window not found"));
    }
} caller_window;

// A list of path texts under `key`.
struct PathListReader {
    std::string_view key;
    std::expected<const Json*, std::string> read(Invoke& invoke) const {
        Args args(invoke);
        auto parts = args.value(key);
        // A missing key passes the Args error back unchanged.
        if (!parts)
            return parts;
        if (!(*parts)->is_array())
            return std::unexpected(args.invalid(key, "expected a sequence"));
        // Checking every element lets the join handler call get_ref without a type check; ["a", 1]
        // is refused, an empty array passes.
        for (const auto& part : **parts)
            if (!part.is_string())
                return std::unexpected(args.invalid(key, "expected a sequence of strings"));
        return parts;
    }
    static const Json& pass(const Json* parts) { return *parts; }
};

Reply emitted(AppCore& core, std::optional<std::string_view> target, std::string_view event,
              const Json* payload) {
    // A missing payload is sent as JSON null, so the page always finds a "payload" field.
    auto sent = core.emit(event, json::dump(payload ? *payload : Json(nullptr)), target);
    if (!sent)
        return std::unexpected(sent.error());
    // Success answers null.
    return nullptr;
}

CommandTable event_commands(const CoreReader& core) {
    return {
        command("listen", core, arg::caller, arg::text("event"), arg::integer("handler"),
                [](AppCore& app_core, const Invoke& invoke, std::string event,
                   std::int64_t id) -> Reply {
                    // Registered under the calling web view's label, not the window's; "listen"
                    // answers with the handler id it was given.
                    app_core.add_listener(invoke.webview_label, Listener{std::move(event), id});
                    return id;
                }),
        command("unlisten", core, arg::caller, arg::text("event"), arg::integer("eventId"),
                [](AppCore& app_core, const Invoke& invoke, const std::string& event,
                   std::int64_t id) -> Reply {
                    // Removes only within the caller's web view.
                    app_core.remove_listener(invoke.webview_label, event, id);
                    return nullptr;
                }),
        command("emit", core, arg::text("event"), arg::optional_value("payload"),
                [](AppCore& app_core, const std::string& event, const Json* payload) {
                    // No target: every web view with a matching listener gets the event; "emit_to"
                    // compares its target with web-view labels.
                    return emitted(app_core, std::nullopt, event, payload);
                }),
        command("emit_to", core, arg::text("target"), arg::text("event"),
                arg::optional_value("payload"),
                [](AppCore& app_core, const std::string& target, const std::string& event,
                   const Json* payload) { return emitted(app_core, target, event, payload); }),
    };
}

CommandTable app_commands(const CoreReader& core) {
    return {
        command("version", core,
                [](AppCore& app_core) -> Reply { return app_core.context.package.version.text(); }),
        command("name", core,
                [](AppCore& app_core) -> Reply { return app_core.context.package.name; }),
        command("identifier", core,
                [](AppCore& app_core) -> Reply { return app_core.context.config.identifier; }),
    };
}

// A window query: its answer, or the window's error.
template <class Query> Command window_query(std::string_view name, Query query) {
    // The query's error text becomes the reply's error; its bool becomes the reply value.
    return command(name, caller_window, [query](const Window& window) -> Reply {
        auto answer = query(window);
        if (!answer)
            return std::unexpected(answer.error());
        return *answer;
    });
}

// These queries do not read the core, yet with_core still silences them once it has ended.
CommandTable window_commands() {
    return {
        window_query("is_fullscreen", [](const Window& w) { return w.is_fullscreen(); }),
        window_query("is_visible", [](const Window& w) { return w.is_visible(); }),
        window_query("is_focused", [](const Window& w) { return w.is_focused(); }),
    };
}

// A path operation on the one argument `path`.
template <class Operation> Command path_operation(std::string_view name, Operation operation) {
    // The path text becomes an fs::path when passed to the operation.
    return command(name, arg::text("path"),
                   [operation](const std::string& path) -> Reply { return operation(path); });
}

CommandTable path_commands() {
    return {
        path_operation("basename", [](const fs::path& p) { return p.filename().string(); }),
        path_operation("dirname", [](const fs::path& p) { return p.parent_path().string(); }),
        path_operation("extname",
                       [](const fs::path& p) {
                           auto ext = p.extension().string();
                           // extension() keeps the dot, which substr(1) drops: "b.tar.gz" gives
                           // "gz", "b" and ".bashrc" give "".
                           return ext.empty() ? ext : ext.substr(1);
                       }),
        path_operation("is_absolute", [](const fs::path& p) { return p.is_absolute(); }),
        path_operation("normalize",
                       [](const fs::path& p) { return p.lexically_normal().string(); }),
        command("join", PathListReader{"paths"},
                [](const Json& parts) -> Reply {
                    fs::path joined;
                    // With /= an absolute part replaces everything before it: ["a", "/x"] gives
                    // "/x".
                    for (const auto& part : parts)
                        joined /= part.get_ref<const std::string&>();
                    // ["a", "../b", "c"] joins to "a/../b/c" and normalizes to "b/c"; an empty
                    // list gives "".
                    return joined.lexically_normal().string();
                }),
    };
}

} // namespace

std::vector<Plugin> framework_plugins(std::weak_ptr<AppCore> weak) {
    // Once the core is gone its groups serve nothing.
    auto with_core = [weak](CommandTable table) {
        return [weak, table = std::move(table)](Invoke& invoke) {
            // Checked at each invocation; the && skips the table when the core is gone, so the
            // group answers false. A core ending after this check still gets the reader's
            // "application has ended" error.
            return !weak.expired() && table(invoke);
        };
    };
    // One reader is shared by the event and app tables.
    const CoreReader core{weak};
    auto serves_nothing = [](Invoke&) { return false; };
    std::vector<Plugin> plugins;
    plugins.push_back(Plugin{"event", {}, with_core(event_commands(core))});
    plugins.push_back(Plugin{"app", {}, with_core(app_commands(core))});
    plugins.push_back(Plugin{"window", {}, with_core(window_commands())});
    // Not wrapped: path commands need no core and keep answering after it ends.
    plugins.push_back(Plugin{"path", {}, path_commands()});
    for (const char* name : {"image", "menu", "resources", "webview"})
        plugins.push_back(Plugin{name, {}, serves_nothing});
    return plugins;
}

} // namespace fw
