// The command bridge: a page message is checked against the bridge key, classified, passed
// through the access gate and dispatched to its handler.
#include "app_core.hpp"

#include <framework/base/log.hpp>
#include <framework/core/args.hpp>
#include <framework/core/detail/bridge_read.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {
namespace {

std::string not_allowed(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}
std::string plugin_not_found(std::string_view plugin) {
    return "plugin " + std::string(plugin) + " not found";
}
std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

// Whether `body` opens as the bridge script writes it: {"key":"<this launch's key>", ...
bool starts_with_key(std::string_view body, std::string_view key) {
    constexpr std::string_view opening = R"({"key":")";
    return body.starts_with(opening) && body.substr(opening.size()).starts_with(key) &&
           body.substr(opening.size() + key.size()).starts_with('"');
}

// The request object and its `args` sit above a command's argument values, which may each
// nest json::MAX_DEPTH levels.
constexpr std::size_t REQUEST_LEVELS = 2;

// How a request body is read: everything JSON.stringify can write is taken (a repeated name is
// the later member's, a lone surrogate is kept), and an argument nested too deep is marked so
// that its command can say so.
constexpr json::ParseOptions REQUEST_JSON{.reject_repeated_members = false,
                                          .max_depth = json::MAX_DEPTH + REQUEST_LEVELS,
                                          .mark_too_deep = true};

// `args` read on its own: the request object above it is one level fewer.
constexpr json::ParseOptions ARGS_JSON{.reject_repeated_members = false,
                                       .max_depth = json::MAX_DEPTH + REQUEST_LEVELS - 1,
                                       .mark_too_deep = true};

// The name of the first argument, in the order the arguments are kept, that holds a part the
// reader passed over as too deep; `args_at` is where the arguments stand in what was read.
std::optional<std::string> too_deep_argument(const std::vector<Json::json_pointer>& too_deep,
                                             std::string_view args_at) {
    std::optional<std::string> first;
    for (const auto& at : too_deep) {
        const std::string path = at.to_string();
        if (path.size() <= args_at.size() || !path.starts_with(args_at) ||
            path[args_at.size()] != '/')
            continue;
        std::string token = path.substr(args_at.size());
        token.resize(std::min(token.size(), token.find('/', 1)));
        std::string name = Json::json_pointer(token).back(); // unescaped
        if (!first || name < *first)
            first = std::move(name);
    }
    return first;
}

} // namespace

namespace bridge {

// Any other body (a name with escapes, a member missing or out of place) gives nothing here and
// is read whole, which takes it the same way.
std::optional<Request> read_as_scripted(std::string_view body, std::string_view key) {
    constexpr std::string_view key_opening = R"({"key":")";
    constexpr std::string_view name_opening = R"(","cmd":")";
    constexpr std::string_view args_opening = R"(","args":)";
    if (!starts_with_key(body, key))
        return std::nullopt;
    body.remove_prefix(key_opening.size() + key.size());
    if (!body.starts_with(name_opening))
        return std::nullopt;
    body.remove_prefix(name_opening.size());
    const std::size_t name_end = body.find_first_of("\"\\");
    if (name_end == std::string_view::npos || body[name_end] != '"')
        return std::nullopt;
    const std::string_view name = body.substr(0, name_end);
    if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; }) ||
        !json::is_utf8(name))
        return std::nullopt;
    body.remove_prefix(name_end);
    if (!body.starts_with(args_opening) || !body.ends_with('}'))
        return std::nullopt;
    body.remove_prefix(args_opening.size());
    body.remove_suffix(1);
    auto args = json::parse_marked(body, ARGS_JSON);
    if (!args)
        return std::nullopt;
    return Request{std::string(name), std::move(args->value),
                   too_deep_argument(args->too_deep, "")};
}

std::optional<std::expected<Request, std::string>> read_whole(std::string_view body,
                                                              std::string_view key) {
    auto message = json::parse_marked(body, REQUEST_JSON);
    const Json* found_key = nullptr;
    if (message && message->value.is_object()) {
        auto it = message->value.find("key");
        if (it != message->value.end() && it->is_string())
            found_key = &*it;
    }
    // The bridge script writes the key first; a body that starts with it but is no JSON is
    // answered rather than left hanging.
    const bool keyed = found_key != nullptr ? found_key->get_ref<const std::string&>() == key
                                            : !message && starts_with_key(body, key);
    if (!keyed)
        return std::nullopt;
    if (!message)
        return std::unexpected("invalid IPC request: " + message.error());
    Json& fields = message->value;
    auto cmd = fields.find("cmd");
    if (cmd == fields.end() || !cmd->is_string())
        return std::unexpected(std::string("invalid IPC request: `cmd` must be a string"));
    auto args = fields.find("args");
    return Request{std::move(cmd->get_ref<std::string&>()),
                   args != fields.end() ? std::move(*args) : Json(),
                   too_deep_argument(message->too_deep, "/args")};
}

} // namespace bridge

namespace {

// Runs a handler; a handler that throws answers with its message instead of taking the
// program down. An argument too deep to read answers for the command without running it.
bool call_handler(const CommandHandler& handler, Invoke& invoke,
                  const std::optional<std::string>& too_deep_arg) {
    if (too_deep_arg) {
        invoke.responder.reject(Args(invoke).invalid(
            *too_deep_arg, "nesting deeper than " + std::to_string(json::MAX_DEPTH) + " levels"));
        return true;
    }
    return firewall(invoke, [&] { return handler(invoke); });
}

} // namespace

void AppCore::on_page_message(const std::string& window_label, const std::string& page_url,
                              const std::string& body, std::function<void(Answer)> reply) {
    std::optional<std::expected<bridge::Request, std::string>> request =
        bridge::read_as_scripted(body, bridge_key);
    if (!request)
        request = bridge::read_whole(body, bridge_key);
    // Only the bridge script knows the key; anything else is dropped without an answer.
    if (!request) {
        log::write("IPC request dropped: the bridge key did not match");
        return;
    }

    std::weak_ptr<Backend> weak_backend = backend;
    Responder::Sink sink = [weak_backend, reply = std::move(reply)](Answer answer) {
        auto target = weak_backend.lock();
        if (!target)
            return;
        if (target->is_main_thread())
            reply(std::move(answer));
        else
            target->post(
                [reply, answer = std::move(answer)]() mutable { reply(std::move(answer)); });
    };

    if (!*request) {
        Responder(std::move(sink)).reject(request->error());
        return;
    }
    std::string whole_name = std::move((*request)->name);
    Responder responder(std::move(sink), whole_name);
    Json args = std::move((*request)->args);
    if (args.is_null()) {
        args = Json::object();
    } else if (!args.is_object()) {
        responder.reject("invalid IPC request: `args` must be an object");
        return;
    }

    const std::optional<std::string> too_deep_arg = std::move((*request)->too_deep_arg);
    Invoke invoke{whole_name,   std::move(args),      window_label,
                  window_label, std::move(responder), handle()};
    dispatch(invoke, whole_name, page_origin_.classify(page_url), too_deep_arg);
}

OriginKind OriginMemo::classify(std::string_view page_url) {
    if (!kind_ || url_ != page_url) {
        kind_ = classify_origin(page_url);
        url_.assign(page_url);
    }
    return *kind_;
}

void AppCore::dispatch(Invoke& invoke, const std::string& whole_name, OriginKind origin,
                       const std::optional<std::string>& too_deep_arg) {
    auto address = plugin_address(whole_name);
    if (address) {
        if (context.access.grants_for(whole_name, invoke.window_label, invoke.webview_label, origin)
                .empty()) {
            invoke.responder.reject(not_allowed(whole_name));
            return;
        }
        for (auto& plugin : plugins) {
            if (plugin.name != address->plugin)
                continue;
            invoke.name = address->command;
            if (!plugin.handler || !call_handler(plugin.handler, invoke, too_deep_arg))
                invoke.responder.reject(command_not_found(address->command));
            return;
        }
        invoke.responder.reject(plugin_not_found(address->plugin));
        return;
    }
    if (!context.access.admits_app_command(invoke.window_label, origin)) {
        invoke.responder.reject(not_allowed(whole_name));
        return;
    }
    if (!invoke_handler || !call_handler(invoke_handler, invoke, too_deep_arg))
        invoke.responder.reject(command_not_found(whole_name));
}

} // namespace fw
