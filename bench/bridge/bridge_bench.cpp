// The command bridge measured from inside the page, our program (the gate, the dispatcher and
// the commands) beside a bare WebKitGTK handler that answers at once, both running at the same
// time and measured in alternating rounds: an empty command's round trip, the throughput with
// 100 calls in flight, and the cache's tail of 50 and load of a full scope beside the bare
// handler answering the very same text.
#include <bench_summary.hpp>
#include <e2e/session.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Rounds of the figures whose rounds are short: the more of them, the less one burst of the
// shared machine's load moves the median. The calls with 100 in flight depend most on how the
// three processes are scheduled.
constexpr int QUICK_ROUNDS = 15;
constexpr int IN_FLIGHT_ROUNDS = 21;

// Microseconds per call of `calls` calls of COMMAND with ARGS, one after another.
const char* kRoundTrip = R"JS(
const command = COMMAND, args = ARGS, calls = CALLS;
const start = performance.now();
for (let i = 0; i < calls; i++) await e2e.invoke(command, args);
return (performance.now() - start) * 1000 / calls;
)JS";

// Calls per second of 5,000 calls of COMMAND with 100 in flight: a quarter of a second or more,
// so that one moment of the machine's scheduling does not decide a round.
const char* kInFlight = R"JS(
const command = COMMAND, total = 5000, inFlight = 100;
let sent = 0;
async function caller() { while (sent < total) { sent++; await e2e.invoke(command, {}); } }
const start = performance.now();
await Promise.all(Array.from({length: inFlight}, caller));
return total / ((performance.now() - start) / 1000);
)JS";

// One scope of 40 conversations of 300 messages of about 500 bytes, put through the bridge.
const char* kFillScope = R"JS(
for (let c = 0; c < 40; c++) {
  const messages = [];
  for (let i = 1; i <= 300; i++)
    messages.push({ id: "m" + i, seq: i, author: { id: "u42", name: "Someone Example" },
                    sent: 1765000000000 + i, text: "x".repeat(380), reactions: ["+1", "heart"] });
  await e2e.invoke("plugin:orvane-cache|put_timelines",
    { scope: "bench", timelines: [{ conv: "c" + c, messages: messages, has_more: false }] });
}
const tail = await e2e.invoke("plugin:orvane-cache|tail", TAIL_ARGS);
if (!tail || tail.messages.length !== 50) throw new Error("tail did not answer 50 messages");
const load = await e2e.invoke("plugin:orvane-cache|load", LOAD_ARGS);
if (load.timelines.length !== 20 || load.timelines.some((t) => t.messages.length !== 200))
  throw new Error("load did not answer 20 conversations of 200 messages");
return { tail: JSON.stringify(tail), load: JSON.stringify(load) };
)JS";

const char* kTailArgs = R"({"scope":"bench","conv":"c7","limit":50})";
const char* kLoadArgs = R"({"scope":"bench"})";

std::string with(std::string js, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values)
        for (auto at = js.find(name); at != std::string::npos;
             at = js.find(name, at + value.size()))
            js.replace(at, name.size(), value);
    return js;
}

// A fresh private desktop running `program` with the test page ready.
std::expected<std::unique_ptr<e2e::Session>, std::string>
start_program(const std::string& program, const std::vector<std::string>& args) {
    auto session = e2e::Session::start(false);
    if (!session)
        return std::unexpected(session.error());
    if (auto launched = (*session)->launch(program, {}, args); !launched)
        return std::unexpected(launched.error());
    return std::move(*session);
}

// A round that runs `js` in the session's page and takes the number it returns.
bench::Round in_page(e2e::Session& session, std::string js) {
    return [&session, js = std::move(js)]() -> std::expected<double, std::string> {
        auto result = session.page().run(js, 120s);
        if (!result)
            return std::unexpected(result.error());
        if (!result->is_number())
            return std::unexpected("the page answered " + result->dump());
        return result->get<double>();
    };
}

std::string round_trip(const std::string& COMMAND, const std::string& args, int calls) {
    return with(
        kRoundTrip,
        {{"COMMAND", e2e::Json(COMMAND).dump()}, {"ARGS", args}, {"CALLS", std::to_string(calls)}});
}

// Makes the bare handler answer `text` to "large".
std::expected<void, std::string> hold(e2e::Session& bare, const std::string& text) {
    auto held = bare.page().run(
        "await e2e.invoke(\"hold\", { text: " + e2e::Json(text).dump() + " }); return true;", 60s);
    if (!held)
        return std::unexpected(held.error());
    return {};
}

} // namespace

int main(int argc, char** argv) {
    bench::Summary summary(argc, argv);
    auto ours = start_program(ORVANE_PROGRAM, {});
    auto bare = start_program(BARE_PROGRAM, {WEB_DIR});
    if (!ours || !bare) {
        summary.fail("bridge", ours ? bare.error() : ours.error());
        return summary.exit_code();
    }
    e2e::Session& our_session = **ours;
    e2e::Session& bare_session = **bare;

    summary.compare("bridge_round_trip_us", "us",
                    in_page(our_session, round_trip("notify_permission", "{}", 2000)),
                    in_page(bare_session, round_trip("empty", "{}", 2000)), QUICK_ROUNDS);
    summary.compare("bridge_calls_per_s_100_in_flight", "/s",
                    in_page(our_session, with(kInFlight, {{"COMMAND", R"("notify_permission")"}})),
                    in_page(bare_session, with(kInFlight, {{"COMMAND", R"("empty")"}})),
                    IN_FLIGHT_ROUNDS);

    if (!summary.wanted("bridge_tail_50_vs_bare_same_bytes") &&
        !summary.wanted("bridge_load_full_scope_vs_bare_same_bytes"))
        return summary.exit_code();
    auto answers = our_session.page().run(
        with(kFillScope, {{"TAIL_ARGS", kTailArgs}, {"LOAD_ARGS", kLoadArgs}}), 300s);
    if (!answers) {
        summary.fail("bridge_cache", answers.error());
        return summary.exit_code();
    }
    if (auto held = hold(bare_session, (*answers)["tail"].get<std::string>()); !held)
        summary.fail("bridge_tail_50_vs_bare_same_bytes", held.error());
    else
        summary.compare(
            "bridge_tail_50_vs_bare_same_bytes", "us",
            in_page(our_session, round_trip("plugin:orvane-cache|tail", kTailArgs, 300)),
            in_page(bare_session, round_trip("large", "{}", 300)), QUICK_ROUNDS);
    if (auto held = hold(bare_session, (*answers)["load"].get<std::string>()); !held)
        summary.fail("bridge_load_full_scope_vs_bare_same_bytes", held.error());
    else
        summary.compare("bridge_load_full_scope_vs_bare_same_bytes", "us",
                        in_page(our_session, round_trip("plugin:orvane-cache|load", kLoadArgs, 20)),
                        in_page(bare_session, round_trip("large", "{}", 20)));
    return summary.exit_code();
}
