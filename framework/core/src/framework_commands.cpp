// The framework's own command groups that the page may reach: events, application and window
// queries and path operations. Groups without served commands still exist, so a granted name
// they do not serve answers "not found".
#include "app_core.hpp"
#include "framework/args.hpp"

#include <filesystem>

namespace fw {
namespace {

bool reply(Invoke& invoke, std::expected<Json, std::string> result) {
    if (result)
        invoke.responder.resolve(*result);
    else
        invoke.responder.reject(result.error());
    return true;
}

bool event_command(AppCore& core, Invoke& invoke) {
    Args args(invoke);
    if (invoke.name == "listen") {
        auto event = args.text("event");
        if (!event)
            return reply(invoke, std::unexpected(event.error()));
        auto id = args.integer("handler");
        if (!id)
            return reply(invoke, std::unexpected(id.error()));
        core.add_listener(invoke.webview_label, Listener{*event, *id});
        return reply(invoke, Json(*id));
    }
    if (invoke.name == "unlisten") {
        auto event = args.text("event");
        if (!event)
            return reply(invoke, std::unexpected(event.error()));
        auto id = args.integer("eventId");
        if (!id)
            return reply(invoke, std::unexpected(id.error()));
        core.remove_listener(invoke.webview_label, *event, *id);
        return reply(invoke, Json(nullptr));
    }
    if (invoke.name == "emit" || invoke.name == "emit_to") {
        std::optional<std::string> target;
        if (invoke.name == "emit_to") {
            auto named = args.text("target");
            if (!named)
                return reply(invoke, std::unexpected(named.error()));
            target = *named;
        }
        auto event = args.text("event");
        if (!event)
            return reply(invoke, std::unexpected(event.error()));
        const Json* payload = args.optional_value("payload");
        auto sent = core.emit(*event, json::dump(payload ? *payload : Json(nullptr)),
                              target ? std::optional<std::string_view>(*target) : std::nullopt);
        if (!sent)
            return reply(invoke, std::unexpected(sent.error()));
        return reply(invoke, Json(nullptr));
    }
    return false;
}

bool app_command(AppCore& core, Invoke& invoke) {
    if (invoke.name == "version")
        return reply(invoke, Json(core.context.package.version.text()));
    if (invoke.name == "name")
        return reply(invoke, Json(core.context.package.name));
    if (invoke.name == "identifier")
        return reply(invoke, Json(core.context.config.identifier));
    return false;
}

bool window_command(AppCore& core, Invoke& invoke) {
    auto window = invoke.app.window(invoke.window_label);
    auto query = [&](auto op) -> bool {
        if (!window)
            return reply(invoke, std::unexpected(std::string("window not found")));
        auto answer = op(*window);
        if (!answer)
            return reply(invoke, std::unexpected(answer.error()));
        return reply(invoke, Json(*answer));
    };
    (void)core;
    if (invoke.name == "is_fullscreen")
        return query([](const Window& w) { return w.is_fullscreen(); });
    if (invoke.name == "is_visible")
        return query([](const Window& w) { return w.is_visible(); });
    if (invoke.name == "is_focused")
        return query([](const Window& w) { return w.is_focused(); });
    return false;
}

bool path_command(Invoke& invoke) {
    namespace fs = std::filesystem;
    Args args(invoke);
    auto one_path = [&](auto op) -> bool {
        auto path = args.text("path");
        if (!path)
            return reply(invoke, std::unexpected(path.error()));
        return reply(invoke, op(fs::path(*path)));
    };
    if (invoke.name == "basename")
        return one_path([](const fs::path& p) { return Json(p.filename().string()); });
    if (invoke.name == "dirname")
        return one_path([](const fs::path& p) { return Json(p.parent_path().string()); });
    if (invoke.name == "extname")
        return one_path([](const fs::path& p) {
            auto ext = p.extension().string();
            return Json(ext.empty() ? ext : ext.substr(1));
        });
    if (invoke.name == "is_absolute")
        return one_path([](const fs::path& p) { return Json(p.is_absolute()); });
    if (invoke.name == "normalize")
        return one_path([](const fs::path& p) { return Json(p.lexically_normal().string()); });
    if (invoke.name == "join") {
        auto parts = args.value("paths");
        if (!parts)
            return reply(invoke, std::unexpected(parts.error()));
        if (!(*parts)->is_array())
            return reply(invoke, std::unexpected(args.invalid("paths", "expected a sequence")));
        fs::path joined;
        for (const auto& part : **parts) {
            if (!part.is_string())
                return reply(invoke, std::unexpected(
                                         args.invalid("paths", "expected a sequence of strings")));
            joined /= part.get<std::string>();
        }
        return reply(invoke, Json(joined.lexically_normal().string()));
    }
    return false;
}

} // namespace

std::vector<Plugin> framework_plugins(std::weak_ptr<AppCore> weak) {
    auto with_core = [weak](bool (*serve)(AppCore&, Invoke&)) {
        return [weak, serve](Invoke& invoke) {
            auto core = weak.lock();
            return core && serve(*core, invoke);
        };
    };
    auto serves_nothing = [](Invoke&) { return false; };
    std::vector<Plugin> plugins;
    plugins.push_back(Plugin{"event", {}, with_core(event_command)});
    plugins.push_back(Plugin{"app", {}, with_core(app_command)});
    plugins.push_back(Plugin{"window", {}, with_core(window_command)});
    plugins.push_back(Plugin{"path", {}, [](Invoke& invoke) { return path_command(invoke); }});
    for (const char* name : {"image", "menu", "resources", "webview"})
        plugins.push_back(Plugin{name, {}, serves_nothing});
    return plugins;
}

} // namespace fw
