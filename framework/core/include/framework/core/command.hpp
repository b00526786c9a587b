// A command from the page as handlers see it, the responder that answers it exactly once, and
// the typed command table that serves commands by name.
//
// A table entry names the command, lists what the handler needs in the order it is read, and
// gives the handler, which receives the values already read:
//
//   const fw::CommandTable commands{
//       fw::command("greet", fw::arg::state<Greeter>("greeter"), fw::arg::text("name"),
//                   [](Greeter& greeter, std::string name) -> fw::Reply {
//                       if (name.empty())
//                           return std::unexpected("nobody to greet");
//                       return fw::Json(greeter.hello(name));
//                   }),
//       fw::command("greet_later", fw::arg::shared_state<Greeter>("greeter"), fw::arg::responder,
//                   [](std::shared_ptr<Greeter> greeter, fw::Responder answer) {
//                       greeter->when_ready([answer](std::string text) { answer.resolve(text); });
//                   }),
//   };
//   builder.invoke_handler(commands);
//
// The table does, once for every command: the lookup by exact name; the reads in order, where
// the first failure answers the command (page arguments with "invalid args `KEY` for command
// `NAME`: REASON", managed state with "state not managed for field `F` on command `NAME`") and
// the handler does not run; the answer of a `Reply` (a JSON value, a `RawJson` text that goes to
// the page verbatim, or an error text); and the firewall: an exception that leaves a handler
// rejects the command and goes no further. A handler that returns nothing answers through the
// responder it asked for, now or later; a responder whose last copy goes unanswered rejects.
//
// A reader is any value with `read(Invoke&) -> std::expected<T, std::string>`; it may add a
// static `pass(T&)` to hand the handler something other than the moved value. Page argument
// readers are in "framework/args.hpp".
#pragma once

#include <framework/base/json.hpp>
#include <framework/core/app_handle.hpp>

#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace fw {

// The page's answer: a JSON text to resolve with, or an error text to reject with.
struct Answer {
    bool ok = false;
    std::string text;
};

// Thread: any. Copies share one answer; only the first resolve/reject reaches the page. When the
// last copy goes without an answer, the command is rejected with "command NAME gave no answer",
// so no page promise waits for ever.
class Responder {
  public:
    using Sink = std::function<void(Answer)>;
    Responder() = default;
    // `command` is the name the unanswered rejection gives.
    explicit Responder(Sink sink, std::string command = {});

    void resolve(const Json& value) const;
    // `json_text` must be valid JSON; it reaches the page verbatim.
    void resolve_raw(std::string json_text) const;
    void reject(std::string message) const;
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// One command on its way to a handler. `name` is the whole name for plain commands and the
// short name for plugin commands.
struct Invoke {
    std::string name;
    Json args; // always an object; a page that sends anything else is answered before this
    std::string window_label;
    std::string webview_label;
    Responder responder;
    AppHandle app;
};

// A command handler answers true when it served the command (it then answers through the
// responder, now or later) and false when the name is not its own.
using CommandHandler = std::function<bool(Invoke&)>;

// Runs `serve` for `invoke` and gives back its result; an exception that leaves it rejects the
// command with "command NAME failed: WHAT" and counts as served.
template <class Serve> bool firewall(Invoke& invoke, Serve&& serve) noexcept;

// A JSON text that reaches the page as it is; it must be valid JSON.
struct RawJson {
    std::string text;
};

// What a command gives the page: a JSON value, or a raw JSON text.
class Output {
  public:
    template <class T>
    requires std::constructible_from<Json, T> Output(T&& value)
        : value_(std::in_place_type<Json>, std::forward<T>(value)) {}
    Output(RawJson raw) : value_(std::move(raw)) {}

    void answer(const Responder& responder) &&;

  private:
    std::variant<Json, RawJson> value_;
};

// A handler's result: the output, or the error text the command is rejected with.
using Reply = std::expected<Output, std::string>;

// The message of managed state that is missing for `field` of `command`.
std::string state_not_managed(std::string_view field, std::string_view command);

// Injected readers: what the framework fills, never the page.
namespace arg {

// The application handle.
inline constexpr struct AppReader {
    std::expected<const AppHandle*, std::string> read(Invoke& invoke) const { return &invoke.app; }
    static const AppHandle& pass(const AppHandle* handle) { return *handle; }
} app;

// The command's responder; a handler that takes it and returns nothing answers through it.
inline constexpr struct ResponderReader {
    std::expected<Responder, std::string> read(Invoke& invoke) const { return invoke.responder; }
} responder;

// The command itself (its window and web-view labels).
inline constexpr struct CallerReader {
    std::expected<const Invoke*, std::string> read(Invoke& invoke) const { return &invoke; }
    static const Invoke& pass(const Invoke* invoke) { return *invoke; }
} caller;

// The managed `T`, handed to the handler as `T&` (`state`) or shared (`shared_state`); `field`
// names it in the missing-state message.
template <class T> struct SharedStateReader {
    std::string_view field;
    std::expected<std::shared_ptr<T>, std::string> read(Invoke& invoke) const {
        if (auto found = invoke.app.state<T>())
            return found;
        return std::unexpected(state_not_managed(field, invoke.name));
    }
};
template <class T> struct StateReader : SharedStateReader<T> {
    static T& pass(std::shared_ptr<T>& found) { return *found; }
};
template <class T> constexpr SharedStateReader<T> shared_state(std::string_view field) {
    return {field};
}
template <class T> constexpr StateReader<T> state(std::string_view field) {
    return {{field}};
}

} // namespace arg

// One entry of a command table, made by `command` below.
struct Command {
    std::string_view name; // a literal: it outlives the table
    std::function<void(Invoke&)> serve;
};

// Thread: any; immutable once built. Serves the commands it holds by exact name.
class CommandTable {
  public:
    CommandTable(std::initializer_list<Command> commands) : commands_(commands) {}
    CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {}

    // True when the name is one of the table's (the command is then answered).
    bool operator()(Invoke& invoke) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // The commands' names in table order (literals: they outlive the table).
    std::vector<std::string_view> names() const;

  private:
    const Command* find(std::string_view name) const;
    std::vector<Command> commands_;
};

namespace command_detail {

template <class Reader, class Value> decltype(auto) pass(Value& value) {
    if constexpr (requires { Reader::pass(value); })
        return Reader::pass(value);
    else
        return std::move(value);
}

// Reads in order; the first failure answers the command, else `call` gets every value.
template <class Call> void read_then(Invoke&, Call&& call) {
    call();
}
template <class Call, class First, class... Rest>
void read_then(Invoke& invoke, Call&& call, const First& first, const Rest&... rest) {
    auto value = first.read(invoke);
    if (!value)
        return invoke.responder.reject(std::move(value).error());
    read_then(
        invoke,
        [&](auto&&... later) -> decltype(auto) {
            return call(pass<First>(*value), std::forward<decltype(later)>(later)...);
        },
        rest...);
}

template <class Handler, class Readers, std::size_t... I>
void serve(Invoke& invoke, const Handler& handler, const Readers& readers,
           std::index_sequence<I...>) {
    read_then(
        invoke,
        [&](auto&&... values) {
            using Result = std::invoke_result_t<const Handler&, decltype(values)...>;
            if constexpr (std::is_void_v<Result>) {
                handler(std::forward<decltype(values)>(values)...);
            } else {
                static_assert(std::is_same_v<Result, Reply>, "a handler returns fw::Reply or void");
                Reply reply = handler(std::forward<decltype(values)>(values)...);
                if (reply)
                    std::move(*reply).answer(invoke.responder);
                else
                    invoke.responder.reject(std::move(reply).error());
            }
        },
        std::get<I>(readers)...);
}

} // namespace command_detail

// A table entry: `name`, then the readers in reading order, then the handler.
template <class... Parts> Command command(std::string_view name, Parts&&... parts) {
    auto all = std::forward_as_tuple(std::forward<Parts>(parts)...);
    constexpr std::size_t readers = sizeof...(Parts) - 1;
    auto handler = std::get<readers>(std::move(all));
    auto read = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple<std::decay_t<std::tuple_element_t<I, std::tuple<Parts...>>>...>(
            std::get<I>(all)...);
    }
    (std::make_index_sequence<readers>());
    return Command{name, [handler = std::move(handler), read = std::move(read)](Invoke& invoke) {
                       command_detail::serve(invoke, handler, read,
                                             std::make_index_sequence<readers>());
                   }};
}

template <class Serve> bool firewall(Invoke& invoke, Serve&& serve) noexcept {
    try {
        return std::forward<Serve>(serve)();
    } catch (const std::exception& e) {
        invoke.responder.reject(std::string("command ") + invoke.name + " failed: " + e.what());
    } catch (...) {
        invoke.responder.reject(std::string("command ") + invoke.name + " failed");
    }
    return true;
}

} // namespace fw
