// The twelve cache commands as one command table: each reads its arguments and posts one job
// whose result goes to the page as JSON text.
#include <orvane_cache/arguments.hpp>
#include <orvane_cache/commands.hpp>
#include <orvane_cache/results.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

namespace orvane_cache {

namespace {

// Defaults applied on the worker when the page leaves an optional count out.
constexpr std::uint64_t DEFAULT_TAIL_LIMIT = 200;
constexpr std::uint64_t DEFAULT_LOAD_CONVS = 20;
constexpr std::uint64_t DEFAULT_LOAD_MESSAGES = 200;

// The answer of a command: the result's JSON text, or the error's message.
std::function<void(Result<std::string>)> answer_to(fw::Responder responder) {
    return [responder = std::move(responder)](Result<std::string> result) {
        if (result)
            responder.resolve_raw(std::move(*result));
        else
            responder.reject(result.error().message());
    };
}

// The JSON text of an operation's result.
template <class T, class Write> Result<std::string> json_result(Result<T> result, Write write) {
    if (!result)
        return std::unexpected(result.error());
    return write(*result);
}

// The JSON text of an operation that returns nothing.
Result<std::string> null_result(Result<void> done) {
    if (!done)
        return std::unexpected(done.error());
    return std::string("null");
}

// The cache's own argument readers; the record readers move what they keep out of the
// command's arguments. Texts are the framework's (fw::arg::text).
using R = arguments::Reader;
constexpr auto optional_count = fw::arg::with<&R::optional_count>;
constexpr auto texts = fw::arg::with<&R::texts>;
constexpr auto optional_texts = fw::arg::with<&R::optional_texts>;
constexpr auto optional_any = fw::arg::with<&R::optional_any>;
constexpr auto put_entries = fw::arg::with<&R::put_entries>;
constexpr auto timelines = fw::arg::with<&R::timelines>;
constexpr auto page = fw::arg::with<&R::page>;
using fw::arg::optional_text;
using fw::arg::text;

// A cache command: after the cache, the arguments are read in order; then `operation`
// (Store&, argument... -> Result<std::string>) is posted with the values read, and its result
// answers the page. Nothing waits for the worker.
template <class CacheReader, class Operation, class... Arguments>
fw::Command cache_command(std::string_view name, const CacheReader& cache, Operation operation,
                          Arguments... arguments) {
    return fw::command(name, cache, fw::arg::responder, arguments...,
                       [operation](const Cache& target, fw::Responder responder, auto&&... value) {
                           target.run<std::string>(
                               [operation, values = std::tuple<std::decay_t<decltype(value)>...>(
                                               std::forward<decltype(value)>(value)...)](
                                   Store& store) mutable -> Result<std::string> {
                                   return std::apply(
                                       [&](auto&... each) { return operation(store, each...); },
                                       values);
                               },
                               answer_to(std::move(responder)));
                       });
}

// The twelve commands, with the cache from `cache`.
template <class CacheReader> fw::CommandTable commands(const CacheReader& cache) {
    return {
        cache_command(
            "get", cache,
            [](Store& store, const std::string& scope, const std::string& kind, const auto& keys) {
                return json_result(store.get(scope, kind, keys), entries_json);
            },
            text("scope"), text("kind"), optional_texts("keys")),
        cache_command(
            "put", cache,
            [](Store& store, const std::string& scope, const auto& entries) {
                return null_result(store.put(scope, entries));
            },
            text("scope"), put_entries("entries")),
        cache_command(
            "clear_kind", cache,
            [](Store& store, const std::string& scope, const std::string& kind) {
                return null_result(store.clear_kind(scope, kind));
            },
            text("scope"), text("kind")),
        cache_command(
            "clear", cache,
            [](Store& store, const std::optional<std::string>& scope) {
                return null_result(store.clear(scope));
            },
            optional_text("scope")),
        cache_command("stats", cache,
                      [](Store& store) { return json_result(store.stats(), stats_json); }),
        cache_command(
            "put_timelines", cache,
            [](Store& store, const std::string& scope, const auto& list) {
                return null_result(store.put_timelines(scope, list));
            },
            text("scope"), timelines("timelines")),
        cache_command(
            "remove_messages", cache,
            [](Store& store, const std::string& scope, const std::string& conv, const auto& ids) {
                return null_result(store.remove_messages(scope, conv, ids));
            },
            text("scope"), text("conv"), texts("ids")),
        cache_command(
            "keep", cache,
            [](Store& store, const std::string& scope, const auto& convs) {
                return null_result(store.keep(scope, convs));
            },
            text("scope"), texts("convs")),
        cache_command(
            "set_extra", cache,
            [](Store& store, const std::string& scope, const std::string& conv, const auto& extra) {
                return null_result(store.set_extra(scope, conv, extra));
            },
            text("scope"), text("conv"), optional_any("extra")),
        cache_command(
            "put_page", cache,
            [](Store& store, const std::string& scope, const auto& record) {
                return null_result(store.put_page(scope, record));
            },
            text("scope"), page("page")),
        cache_command(
            "tail", cache,
            [](Store& store, const std::string& scope, const std::string& conv, const auto& limit) {
                return json_result(store.tail(scope, conv, limit.value_or(DEFAULT_TAIL_LIMIT)),
                                   timeline_json);
            },
            text("scope"), text("conv"), optional_count("limit")),
        cache_command(
            "load", cache,
            [](Store& store, const std::string& scope, const auto& kinds, const auto& convs,
               const auto& messages) {
                return json_result(store.load(scope, kinds.value_or(std::vector<std::string>{}),
                                              convs.value_or(DEFAULT_LOAD_CONVS),
                                              messages.value_or(DEFAULT_LOAD_MESSAGES)),
                                   load_json);
            },
            text("scope"), optional_texts("kinds"), optional_count("convs"),
            optional_count("messages")),
    };
}

// A cache handed in by the caller rather than looked up.
struct GivenCache {
    const Cache* cache;
    std::expected<const Cache*, std::string> read(fw::Invoke&) const { return cache; }
    static const Cache& pass(const Cache* given) { return *given; }
};

// The plugin's table: every command finds the cache as managed state.
const fw::CommandTable& plugin_commands() {
    static const fw::CommandTable table = commands(fw::arg::state<Cache>("cache"));
    return table;
}

} // namespace

std::span<const std::string_view> command_names() {
    static const std::vector<std::string_view> names = plugin_commands().names();
    return names;
}

bool is_command(std::string_view name) {
    return plugin_commands().contains(name);
}

bool handle(fw::Invoke& invoke) {
    return plugin_commands()(invoke);
}

void serve(const Cache& cache, fw::Invoke& invoke) {
    commands(GivenCache{&cache})(invoke);
}

} // namespace orvane_cache
